// The context that reaches the shell's bulk flow, apart from the provider so that what the
// provider shows (the product detail) can use it too.
import { createContext, useContext } from "react";
import type { CellEdit } from "./types";

export type DialogKind =
  | "price"
  | "active"
  | "stock"
  | "value"
  | "categories"
  | "texts"
  | "extra"
  | "promo"
  | "combos"
  | "combinations"
  | "duplicate"
  | "copyImages";

export type BulkRequest =
  | { kind: DialogKind; ids: number[]; hidden?: number }
  | { kind: "cells"; title: string; edits: CellEdit[]; labels?: Record<string, string> };

export interface BulkFlowApi {
  start: (request: BulkRequest) => void;
  /** Increases after every applied run or undo. */
  revision: number;
  changed: () => void;
  openDetail: (productId: number) => void;
}

const noop = () => {};
export const BulkFlowContext = createContext<BulkFlowApi>({ start: noop, revision: 0, changed: noop, openDetail: noop });

export function useBulkFlow(): BulkFlowApi {
  return useContext(BulkFlowContext);
}

/** How many products of the dialog's selection the grid's filter hides (0 when none or not a selection). */
export const HiddenContext = createContext(0);
