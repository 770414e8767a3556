// Stand-in for the shell's change-dialog flow until it is on this branch.
import { createContext, useContext } from "react";
import type { CellEdit } from "./cells";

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
  | { kind: DialogKind; ids: number[] }
  | { kind: "cells"; title: string; edits: CellEdit[]; labels?: Record<string, string> };

export interface BulkFlowApi {
  start: (request: BulkRequest) => void;
  revision: number;
  changed: () => void;
  openDetail: (productId: number) => void;
}

export function dialogBuilt(_kind: string): boolean {
  return false;
}

const noop = () => {};
export const FlowContext = createContext<BulkFlowApi>({ start: noop, revision: 0, changed: noop, openDetail: noop });

export function useBulkFlow(): BulkFlowApi {
  return useContext(FlowContext);
}
