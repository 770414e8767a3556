// "Déclinaisons en masse": one edit over the ticked combinations of many products,
// previewed as the form changes.
import { useEffect, useMemo, useState } from "react";
import { cmd } from "../../api/commands";
import { thumbUrl } from "../../api/core";
import { useAction } from "../../api/useAction";
import { WindowedTable } from "../../ui/WindowedTable";
import { DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { NewValueFields, StockFields } from "./FieldDialog";
import { frCount, plural } from "../../ui/format";
import { Computing, keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { useBulkRunner } from "../../ui/useBulkRunner";
import {
  amount,
  COMBO_INITIAL,
  comboOpToSend,
  countOf,
  filterGroups,
  imageChoice,
  rowShown,
  ValueChip,
  type ComboForm,
  type ComboOp,
  type ComboOpKind,
  type ComboRow,
  type CombosGrid,
  type ComboSummary,
} from "./combos";

interface Props {
  productIds: number[];
  profileId: string;
  onClose: () => void;
  onApplied: () => void;
}

type Asked = { comboIds: number[]; op: ComboOp } | { comboIds: number[]; images: Record<number, number[]> };

const OPERATIONS: [ComboOpKind, string][] = [
  ["stock", "Stock"],
  ["impact", "Impact prix"],
  ["value", "Réf. / EAN"],
  ["default", "Par défaut"],
  ["images", "Images"],
];

const HEAD_COLUMNS = 10;

export function CombosDialog(props: Props) {
  const runner = useBulkRunner(props.onApplied);
  const [grid, setGrid] = useState<CombosGrid | null>(null);
  const reader = useAction(cmd.combosGrid);
  const [filter, setFilter] = useState<ReadonlySet<number>>(new Set());
  const [ticked, setTicked] = useState<ReadonlySet<number>>(new Set());
  const [form, setForm] = useState<ComboForm>(COMBO_INITIAL);
  const [picked, setPicked] = useState<ReadonlyMap<number, number[]>>(new Map());

  useEffect(() => {
    reader.run(props.productIds).then((g) => g && setGrid(g as CombosGrid));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.productIds]);

  const groups = useMemo(() => (grid ? filterGroups(grid.groups, grid.rows) : []), [grid]);
  const shown = useMemo(
    () => (grid ? grid.rows.filter((r) => rowShown(groups, filter, r)) : []),
    [grid, groups, filter],
  );
  // Ticked rows in grid order, those the filter hides included.
  const comboIds = useMemo(() => (grid ? grid.rows.filter((r) => ticked.has(r.id)).map((r) => r.id) : []), [grid, ticked]);
  const blocks = useMemo(() => (grid ? imageChoice(grid, ticked, picked) : []), [grid, ticked, picked]);

  const op = comboOpToSend(form);
  const asked: Asked | null =
    comboIds.length === 0
      ? null
      : form.kind === "images"
        ? { comboIds, images: Object.fromEntries(blocks.map((b) => [b.productId, b.chosen])) }
        : op && { comboIds, op };
  const key = asked && previewKey(props.productIds, asked);
  const ask = (k: string) => {
    const a = keyInputs<Asked>(k);
    return ("op" in a
      ? cmd.combosPreview(props.productIds, a.comboIds, a.op)
      : cmd.combosImagesPreview(props.productIds, a.comboIds, a.images)) as Promise<ComboSummary>;
  };
  const preview = usePreview(key, ask, 250, runner.stage === "edit", true);
  const summary = preview.matches && !preview.error ? preview.value : null;
  const after = useMemo(() => new Map(summary?.lines.map((l) => [l.id, l.after])), [summary]);

  const set = (patch: Partial<ComboForm>) => setForm((f) => ({ ...f, ...patch }));
  const flip = <T,>(s: ReadonlySet<T>, items: T[], on: boolean) => {
    const next = new Set(s);
    for (const x of items) if (on) next.add(x);
    else next.delete(x);
    return next;
  };
  const toggleRow = (id: number) => setTicked((t) => flip(t, [id], !t.has(id)));
  const allShown = shown.length > 0 && shown.every((r) => ticked.has(r.id));
  const toggleImage = (productId: number, chosen: number[], image: number) =>
    setPicked((m) =>
      new Map(m).set(productId, chosen.includes(image) ? chosen.filter((i) => i !== image) : [...chosen, image]),
    );

  const formPane = (
    <div className="form-grid">
      <span className="field-label">Filtrer par attribut</span>
      {groups.map((g) => (
        <div key={g.id} className="row2 tight wrap" role="group" aria-label={g.name}>
          <span className="small muted">{g.name}</span>
          {g.values.map((v) => (
            <ValueChip
              key={v.id}
              value={v}
              isColor={g.isColor}
              on={filter.has(v.id)}
              onToggle={() => setFilter((f) => flip(f, [v.id], !f.has(v.id)))}
            />
          ))}
        </div>
      ))}
      <div className="field">
        <span className="field-label">Opération</span>
        <Seg
          wide
          label="Opération"
          demo="combos-op"
          value={form.kind}
          onChange={(kind) => set({ kind, value: "" })}
          options={OPERATIONS}
        />
      </div>
      {form.kind === "stock" && (
        <StockFields
          mode={form.mode}
          quantity={form.value}
          floorZero={form.floorZero}
          placeholder={form.mode === "set" ? "0" : "-1"}
          onChange={({ quantity, ...rest }) => set(quantity === undefined ? rest : { ...rest, value: quantity })}
        />
      )}
      {form.kind === "impact" && (
        <>
          <Seg
            wide
            label="Impact"
            value={form.change}
            onChange={(change) => set({ change })}
            options={[
              ["set", "= € HT"],
              ["amount", "± € HT"],
              ["percent", "± % prix final"],
            ]}
          />
          <label className="field">
            <span className="field-label">Valeur</span>
            <input
              className="mono big"
              inputMode="decimal"
              value={form.value}
              onChange={(e) => set({ value: e.target.value })}
            />
          </label>
        </>
      )}
      {form.kind === "value" && (
        <>
          <Seg
            wide
            label="Champ"
            value={form.field}
            onChange={(field) => set({ field })}
            options={[
              ["reference", "Référence"],
              ["ean13", "EAN13"],
            ]}
          />
          <NewValueFields
            value={form.value}
            onlyIfEmpty={form.onlyIfEmpty}
            onlyLabel="Uniquement si vide"
            onChange={set}
          />
        </>
      )}
      {form.kind === "default" && (
        <p className="muted">La première déclinaison cochée de chaque produit devient celle par défaut.</p>
      )}
      {form.kind === "images" && (
        <>
          <p className="muted">
            Les images cochées remplacent celles des déclinaisons cochées, produit par produit. Aucune image cochée : la
            déclinaison n'a plus d'image propre.
          </p>
          {blocks.length === 0 && <p className="muted">Cochez des déclinaisons dans le tableau.</p>}
          {blocks.map((b) => (
            <div key={b.productId} className="field" data-demo="combos-image-block">
              <span className="field-label mono">{b.reference || "Produit #" + b.productId}</span>
              {b.images.length === 0 ? (
                <span className="muted small">Aucune image sur ce produit</span>
              ) : (
                <div className="pick-images">
                  {b.images.map((im) => {
                    const on = b.chosen.includes(im.id);
                    return (
                      <button
                        key={im.id}
                        type="button"
                        className={"pick-img" + (on ? " on" : "")}
                        aria-pressed={on}
                        title={"Image " + im.position + (im.cover ? " (couverture)" : "")}
                        onClick={() => toggleImage(b.productId, b.chosen, im.id)}
                      >
                        <img alt="" src={thumbUrl(props.profileId, im.id)} />
                      </button>
                    );
                  })}
                </div>
              )}
            </div>
          ))}
        </>
      )}
      <div className="note">
        <b>Chemin complet</b> · un lot par produit · valeurs attendues contrôlées · annulable depuis le Journal
      </div>
    </div>
  );

  const row = (r: ComboRow) => {
    const on = ticked.has(r.id);
    const next = after.get(r.id);
    return (
      <tr key={r.id} className={on ? "sel" : undefined} onClick={() => toggleRow(r.id)}>
        <td>
          <input
            type="checkbox"
            aria-label={"Cocher " + (r.reference || r.label)}
            checked={on}
            onClick={(e) => e.stopPropagation()}
            onChange={() => toggleRow(r.id)}
          />
        </td>
        <td className="mono" title={r.productName}>
          {r.productReference}
        </td>
        <td>{r.label}</td>
        <td className="mono">{r.reference}</td>
        <td className="mono">{r.ean13}</td>
        <td className="num">{amount(r.priceImpact)}</td>
        <td className="num">{amount(r.finalTtc)}</td>
        <td className={"num" + (r.quantity < 0 ? " neg" : "")}>{r.quantity}</td>
        <td>{r.default ? "✓" : ""}</td>
        <td>{next !== undefined && <b>{next}</b>}</td>
      </tr>
    );
  };

  const blocked = summary?.blockedReason ?? null;
  const error = reader.error ?? preview.error;
  const tile = (label: string, value: number | null, warn = false) => (
    <div className={"kpi" + (warn ? " warn" : "")}>
      <div>{label}</div>
      <div>{value === null ? "—" : frCount(value)}</div>
    </div>
  );
  const previewPane = (
    <>
      {error && <div className="alert err">{error}</div>}
      {blocked && (
        <div className="alert err">
          <b>Bloqué</b> : {blocked}
        </div>
      )}
      <div className="kpis" data-demo="combos-tiles">
        {tile("Cochées", ticked.size)}
        {tile("Modifiées", summary?.changed ?? null)}
        {tile("Inchangées", summary?.unchanged ?? null)}
        {tile("Stock négatif", summary?.negative ?? null, (summary?.negative ?? 0) > 0)}
      </div>
      <Computing on={preview.computing} />
      {grid && (
        <WindowedTable
          className="grow"
          demo="combos-table"
          items={shown}
          columns={HEAD_COLUMNS}
          head={
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label="Tout cocher"
                  checked={allShown}
                  onChange={() =>
                    setTicked((t) =>
                      flip(
                        t,
                        shown.map((r) => r.id),
                        !allShown,
                      ),
                    )
                  }
                />
              </th>
              <th>Produit</th>
              <th>Déclinaison</th>
              <th>Référence</th>
              <th>EAN13</th>
              <th className="num">Impact HT</th>
              <th className="num">Final TTC</th>
              <th className="num">Stock</th>
              <th>Défaut</th>
              <th>Après</th>
            </tr>
          }
          row={row}
          after={shown.length === 0 && <p className="center muted">Aucune déclinaison pour ce filtre.</p>}
        />
      )}
    </>
  );

  const n = props.productIds.length;
  let subtitle = countOf(n, "produit") + " · " + (grid ? frCount(grid.rows.length) : "…") + " déclinaisons";
  if (grid && grid.simple > 0) subtitle += " · " + countOf(grid.simple, "produit", "sans déclinaison ignoré");
  const changed = summary?.changed ?? 0;
  return (
    <DialogFrame
      title="Déclinaisons en masse"
      subtitle={subtitle}
      size="wide"
      runner={runner}
      onClose={props.onClose}
      demo="combos-dialog"
      form={formPane}
      formClass="wide"
      preview={previewPane}
      foot={
        <EditFoot
          hint={
            summary
              ? countOf(summary.products, "produit", "concerné")
              : "Cochez des déclinaisons puis choisissez une opération"
          }
          onCancel={props.onClose}
          applyText={blocked ? "Corriger pour continuer" : "Modifier " + frCount(changed) + " " + plural(changed, "déclinaison")}
          applyDisabled={!summary || changed === 0 || !!blocked || preview.running || runner.busy}
          onApply={() => summary && void runner.run(summary.planId)}
        />
      }
    />
  );
}
