// The shell-level entry to every change dialog and to the product detail: screens
// ask for a dialog with start(), and follow applied changes through `revision`.
import { Fragment, useCallback, useMemo, useState, type ReactNode } from "react";
import { ProductDetail } from "../product/ProductDetail";
import { CategoryDialog } from "./CategoryDialog";
import { CellsDialog } from "./CellsDialog";
import { CombinationsDialog } from "./CombinationsDialog";
import { CombosDialog } from "./CombosDialog";
import { DuplicateDialog } from "./DuplicateDialog";
import { ExtraDialog } from "./ExtraDialog";
import { FieldDialog } from "./FieldDialog";
import { PriceDialog } from "./PriceDialog";
import { PromoDialog } from "./PromoDialog";
import { TextsDialog } from "./TextsDialog";
import { BulkFlowContext, HiddenContext, type BulkRequest } from "./useBulkFlow";

export { useBulkFlow, type BulkFlowApi, type BulkRequest, type DialogKind } from "./useBulkFlow";

const BUILT = new Set<string>([
  "price",
  "active",
  "stock",
  "value",
  "categories",
  "cells",
  "texts",
  "extra",
  "duplicate",
  "copyImages",
  "combinations",
  "combos",
  "promo",
]);

/** Whether start() opens this kind of dialog yet. */
export function dialogBuilt(kind: string): boolean {
  return BUILT.has(kind);
}

export function BulkFlowProvider({ profileId, children }: { profileId: string; children: ReactNode }) {
  const [request, setRequest] = useState<{ r: BulkRequest; n: number } | null>(null);
  const [detail, setDetail] = useState<number | null>(null);
  const [revision, setRevision] = useState(0);
  const changed = useCallback(() => setRevision((r) => r + 1), []);
  const start = useCallback((r: BulkRequest) => {
    if (!dialogBuilt(r.kind)) return;
    if (r.kind === "cells" ? r.edits.length === 0 : r.ids.length === 0) return;
    // A fresh dialog each time, even for the same request.
    setRequest((old) => ({ r, n: (old?.n ?? 0) + 1 }));
  }, []);
  const openDetail = useCallback((id: number) => setDetail(id), []);
  const api = useMemo(() => ({ start, revision, changed, openDetail }), [start, revision, changed, openDetail]);
  const close = () => setRequest(null);

  let dialog: ReactNode = null;
  if (request) {
    const common = { onClose: close, onApplied: changed };
    const r = request.r;
    if (r.kind === "cells") dialog = <CellsDialog title={r.title} edits={r.edits} labels={r.labels} {...common} />;
    else if (r.kind === "price") dialog = <PriceDialog ids={r.ids} {...common} />;
    else if (r.kind === "active" || r.kind === "stock" || r.kind === "value")
      dialog = <FieldDialog kind={r.kind} ids={r.ids} {...common} />;
    else if (r.kind === "categories") dialog = <CategoryDialog ids={r.ids} {...common} />;
    else if (r.kind === "texts") dialog = <TextsDialog ids={r.ids} {...common} />;
    else if (r.kind === "extra") dialog = <ExtraDialog ids={r.ids} {...common} />;
    else if (r.kind === "promo") dialog = <PromoDialog ids={r.ids} {...common} />;
    else if (r.kind === "duplicate" || r.kind === "copyImages")
      dialog = <DuplicateDialog mode={r.kind} ids={r.ids} profileId={profileId} {...common} />;
    else if (r.kind === "combos") dialog = <CombosDialog productIds={r.ids} profileId={profileId} {...common} />;
    else if (r.kind === "combinations" && r.ids.length === 1)
      dialog = <CombinationsDialog productId={r.ids[0]} {...common} />;
  }

  return (
    <BulkFlowContext.Provider value={api}>
      {children}
      {detail !== null && (
        <ProductDetail
          id={detail}
          revision={revision}
          profileId={profileId}
          onClose={() => setDetail(null)}
          onChanged={changed}
          onBulk={(kind) => start({ kind, ids: [detail] })}
          covered={request !== null && dialog !== null}
        />
      )}
      {request && dialog && (
        <HiddenContext.Provider value={request.r.kind === "cells" ? 0 : (request.r.hidden ?? 0)}>
          <Fragment key={request.n}>{dialog}</Fragment>
        </HiddenContext.Provider>
      )}
    </BulkFlowContext.Provider>
  );
}
