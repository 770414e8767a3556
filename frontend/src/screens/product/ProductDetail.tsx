// The product detail: one product with its values editable in place, its texts
// read from the shop and its journal history, plus shortcuts to the bulk dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { thumbUrl } from "../../api/core";
import { useAction } from "../../api/useAction";
import { useBulkFlow, type DialogKind } from "../bulk/useBulkFlow";
import { cellsPreview } from "../bulk/CellsDialog";
import { valueIndex, valuesLabel, type CombinationsInfo } from "../bulk/combos";
import { cut, money2, percentText, shortDateTime } from "../../ui/format";
import type { BulkApplyResult, CellEdit } from "../bulk/types";
import { applyPlan, undoAction } from "../../ui/useBulkRunner";
import { useModal } from "../../ui/useEscape";
import {
  changedFields,
  EDITABLE,
  formFromProduct,
  frDecimal,
  HISTORY_FIELDS,
  HISTORY_STATUS,
  outcomeOf,
  plainText,
  type Product,
} from "./rules";

/** Opens the product detail from any screen inside the shell. */
export function useProductDetail(): { open: (productId: number) => void } {
  const { openDetail } = useBulkFlow();
  return { open: openDetail };
}

/** Saves the given edits as one plan, applied at once; null when nothing changes. */
export async function saveCells(edits: CellEdit[]): Promise<BulkApplyResult | null> {
  const preview = await cellsPreview(edits);
  const bad = preview.lines.find((l) => l.error);
  if (bad) throw bad.column + " : " + bad.error;
  if (preview.changed === 0) return null;
  return applyPlan(preview.planId);
}

interface Texts {
  languages: { id: number; iso: string; name: string }[];
  items: {
    langId: number;
    name: string;
    descriptionShort: string;
    metaTitle: string;
    metaDescription: string;
    linkRewrite: string;
  }[];
}

type Tab = "general" | "combinations" | "texts" | "history";

export const NO_CATEGORY_TEXT = "sans catégorie : page introuvable sur la boutique";

export function ProductDetail(props: {
  id: number;
  revision: number;
  profileId: string;
  onClose: () => void;
  onChanged: () => void;
  onBulk: (kind: DialogKind) => void;
  /** A change dialog opened from the detail sits above it and keeps Escape to itself. */
  covered?: boolean;
}) {
  const [tab, setTab] = useState<Tab>("general");
  // The grid takes the focus back after the double click that opened the detail, and
  // handles Escape itself there: the page is listened to before the grid while the detail
  // is open, for a key pressed outside it; inside it, Escape is the panel's as usual.
  const frame = useRef<HTMLElement>(null);
  useEffect(() => frame.current?.focus(), []);
  useModal(frame, props.onClose, !props.covered);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    if (props.covered) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || frame.current?.contains(e.target as Node)) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [props.covered]);
  const [product, setProduct] = useState<Product | null>(null);
  const [form, setForm] = useState<Record<string, string>>({});
  const [banner, setBanner] = useState<{ text: string; ok: boolean } | null>(null);
  const [undoId, setUndoId] = useState<number | null>(null);
  // A thumbnail the cache cannot give shows the empty frame.
  const [noThumb, setNoThumb] = useState(false);
  const reader = useAction(cmd.productDetail);
  const saver = useAction(saveCells);
  const undoer = useAction(undoAction);

  const load = useCallback(async () => {
    const p = (await reader.run(props.id)) as Product | undefined;
    if (p) {
      setProduct(p);
      setForm(formFromProduct(p));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.id]);

  useEffect(() => {
    void load();
  }, [load, props.revision]);

  function settle(answer: BulkApplyResult | null | undefined, success: string, keepUndo: boolean) {
    const o = outcomeOf(answer, success);
    if (!o) return;
    setBanner(o.banner);
    setUndoId(keepUndo ? o.undoId : null);
    // The grid and this detail read the product again through the revision.
    if (o.reload) props.onChanged();
  }

  const changed = product ? changedFields(product, form) : [];
  const save = async () => {
    if (!product || changed.length === 0) return;
    const edits = changed.map((k) => ({ id: product.id, column: k, value: form[k].trim() }));
    settle(await saver.run(edits), "Enregistré.", true);
  };
  const toggleActive = async () => {
    if (!product) return;
    const edit = { id: product.id, column: "active", value: product.active ? "false" : "true" };
    settle(await saver.run([edit]), product.active ? "Produit désactivé." : "Produit activé.", true);
  };
  const undo = async () => {
    if (undoId === null) return;
    const id = undoId;
    setUndoId(null);
    settle(await undoer.run(id), "Annulé.", false);
  };

  const error = reader.error ?? saver.error ?? undoer.error;
  const bulkButton = (kind: DialogKind, label: string, off = false) => {
    return (
      <button
        className="btn sm"
        disabled={off}
        onClick={() => props.onBulk(kind)}
      >
        {label}
      </button>
    );
  };

  return (
    <div
      className="veil"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <section
        ref={frame}
        tabIndex={-1}
        className="dlg pd"
        role="dialog"
        aria-modal="true"
        aria-label={product?.name ?? "Produit"}
      >
        <header className="dlg-head">
          {product && product.imageId > 0 && !noThumb ? (
            <img
              className="pd-img"
              alt=""
              src={thumbUrl(props.profileId, product.imageId)}
              onError={() => setNoThumb(true)}
            />
          ) : (
            <span className="pd-img" />
          )}
          <div className="grow">
            <h2>{product?.name ?? "…"}</h2>
            <div className="muted mono small">
              #{props.id}
              {product && (
                <>
                  {" · " + (product.reference || "sans référence")}
                  {" · " + product.category}
                </>
              )}
              {product && !product.active && <span className="badge b-mute">inactif</span>}
              {product && product.categories.length === 0 && (
                // the shop answers the page of a product in no category with 403
                <span className="badge b-warn" data-demo="pd-no-category">
                  {NO_CATEGORY_TEXT}
                </span>
              )}
            </div>
          </div>
          {product && (
            <button className="btn sm" disabled={saver.running} onClick={() => void toggleActive()}>
              {product.active ? "Désactiver" : "Activer"}
            </button>
          )}
          <button className="btn ghost" aria-label="Fermer" onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="pd-tabs" role="tablist">
          {(
            [
              ["general", "Général"],
              ["combinations", "Déclinaisons"],
              ["texts", "Textes"],
              ["history", "Historique" + (product?.history.length ? " · " + product.history.length : "")],
            ] as [Tab, string][]
          ).map(([k, label]) => (
            <button key={k} role="tab" aria-selected={tab === k} className={tab === k ? "on" : ""} onClick={() => setTab(k)}>
              {label}
            </button>
          ))}
        </div>
        {error && <div className="banner err">{error}</div>}
        {banner && (
          <div className={"banner " + (banner.ok ? "info" : "warn")}>
            <span>{banner.text}</span>
            {undoId !== null && (
              <button className="btn sm" disabled={undoer.running} onClick={() => void undo()}>
                Annuler
              </button>
            )}
          </div>
        )}
        {product && (
          <div className="pd-body">
            {tab === "general" && (
              <div className="pd-general">
                <form
                  className="grow"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void save();
                  }}
                >
                  <div className="pd-form">
                    {EDITABLE.map(([k, label, numeric]) => (
                      <label key={k} className={"field" + (k === "name" ? " wide" : "")}>
                        <span className="field-label">{label}</span>
                        <input
                          inputMode={numeric ? "decimal" : undefined}
                          value={form[k] ?? ""}
                          onChange={(e) => setForm((f) => ({ ...f, [k]: e.target.value }))}
                        />
                      </label>
                    ))}
                  </div>
                  <div className="pd-actions row2 tight" style={{ marginTop: 14 }}>
                    <button className="btn pri" type="submit" disabled={changed.length === 0 || saver.running}>
                      Enregistrer{changed.length > 0 && " (" + changed.length + ")"}
                    </button>
                    {changed.length > 0 && (
                      <button className="btn" type="button" onClick={() => void load()}>
                        Rétablir
                      </button>
                    )}
                  </div>
                  <p className="hint" style={{ marginTop: 10 }}>
                    Prix HT et TTC : saisissez l'un ou l'autre. Journal et annulation comme dans la grille.
                  </p>
                </form>
                <div className="pd-side">
                  <div className="kv">
                    <span>Marge</span>
                    <span>{percentText(product.margin)}</span>
                    <span>TVA</span>
                    <span>{product.taxRate} %</span>
                    <span>Prix TTC</span>
                    <span>{money2(product.priceTtc)} €</span>
                    <span>Poids</span>
                    <span>{frDecimal(product.weight)} kg</span>
                  </div>
                  <span className="lbl">Catégories</span>
                  <div className="pd-cats">
                    {product.categories.map(([id, name]) => (
                      <span
                        key={id}
                        className={"tag" + (id === product.defaultCategoryId ? " def" : "")}
                        // A long name is cut inside its tag; the others show it whole on hover.
                        title={id === product.defaultCategoryId ? "Catégorie par défaut" : name || undefined}
                      >
                        {name || "#" + id}
                      </span>
                    ))}
                  </div>
                  <div className="pd-links">
                    {bulkButton("categories", "Catégories…")}
                    {bulkButton("value", "Poids, référence…")}
                    {bulkButton("extra", "Autres champs…")}
                    {bulkButton("promo", "Prix spécifique…")}
                  </div>
                </div>
              </div>
            )}
            {tab === "combinations" && (
              <CombinationsTab id={props.id} revision={props.revision} bulkButton={bulkButton} />
            )}
            {tab === "texts" && <TextsTab id={props.id} revision={props.revision} bulkButton={bulkButton} />}
            {tab === "history" && <HistoryTab product={product} />}
          </div>
        )}
      </section>
    </div>
  );
}

interface TabProps {
  id: number;
  revision: number;
  bulkButton: (kind: DialogKind, label: string, off?: boolean) => React.ReactNode;
}

/** A tab's data, read from the shop when the tab is shown and again at each revision. */
function useTabData<T>(read: (id: number) => Promise<unknown>, props: TabProps) {
  const [data, setData] = useState<T | null>(null);
  const reader = useAction(read);
  useEffect(() => {
    setData(null);
    reader.run(props.id).then((d) => d && setData(d as T));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.id, props.revision]);
  return { data, reader };
}

function CombinationsTab(props: TabProps) {
  const { data: info, reader } = useTabData<CombinationsInfo>(cmd.combinationsInfo, props);
  const index = useMemo(() => valueIndex(info?.groups ?? []), [info]);
  const combos = info?.combinations ?? [];
  return (
    <div className="pd-scroll">
      <div className="row2 tight">
        {props.bulkButton("combinations", "Générer des déclinaisons…")}
        {props.bulkButton("combos", "Modifier en masse…", combos.length === 0)}
      </div>
      {reader.error && <div className="alert err">{reader.error}</div>}
      {reader.running && <p className="muted">Lecture des déclinaisons…</p>}
      {info && combos.length === 0 && <p className="muted">Produit simple, sans déclinaison.</p>}
      {combos.length > 0 && (
        <div className="table-scroll" style={{ marginTop: 12 }}>
          <table className="t">
            <thead>
              <tr>
                <th>Déclinaison</th>
                <th>Référence</th>
                <th>EAN13</th>
                <th className="num">Impact prix HT</th>
                <th className="num">Stock</th>
                <th>Défaut</th>
              </tr>
            </thead>
            <tbody>
              {combos.map((c) => (
                <tr key={c.id}>
                  <td>{valuesLabel(index, c.attributeIds, false)}</td>
                  <td className="mono">{c.reference}</td>
                  <td className="mono">{c.ean13}</td>
                  <td className="num">{money2(c.priceImpact)}</td>
                  <td className="num">{c.quantity}</td>
                  <td>{c.default ? "✓" : ""}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function TextsTab(props: TabProps) {
  const { data: texts, reader } = useTabData<Texts>(cmd.productTexts, props);
  return (
    <div className="pd-scroll">
      <div className="row2 tight">
        {props.bulkButton("texts", "Modifier les textes…")}
        <span className="muted small">Lus sur la boutique à l'ouverture de l'onglet.</span>
      </div>
      {reader.error && <div className="alert err">{reader.error}</div>}
      {reader.running && <p className="muted">Lecture des textes…</p>}
      {texts?.items.map((item) => {
        const lang = texts.languages.find((l) => l.id === item.langId);
        const short = plainText(item.descriptionShort);
        return (
          <div key={item.langId} className="card" style={{ marginTop: 12 }}>
            <b>{lang ? lang.name + " (" + lang.iso + ")" : "Langue " + item.langId}</b>
            <div className="pd-text">
              <span className="muted">Nom</span>
              <span>{item.name}</span>
              <span className="muted">Résumé</span>
              <span>{short ? short : <span className="muted">vide</span>}</span>
              <span className="muted">Balise titre</span>
              <span>
                {item.metaTitle || <span className="muted">vide</span>}{" "}
                <span className="muted small">{item.metaTitle.length}/70</span>
              </span>
              <span className="muted">Méta description</span>
              <span>
                {item.metaDescription || <span className="muted">vide</span>}{" "}
                <span className="muted small">{item.metaDescription.length}/160</span>
              </span>
              <span className="muted">URL</span>
              <span className="mono">{item.linkRewrite}</span>
            </div>
          </div>
        );
      })}
    </div>
  );
}

function HistoryTab({ product }: { product: Product }) {
  if (product.history.length === 0)
    return (
      <div className="pd-scroll">
        <p className="muted">Aucune modification faite par l'app sur ce produit.</p>
      </div>
    );
  const value = (v: string) => (
    <td className="mono" title={v}>
      {cut(v, 60)}
    </td>
  );
  return (
    <div className="pd-scroll">
      <div className="table-scroll">
        <table className="t">
          <thead>
            <tr>
              <th>Date</th>
              <th>Action</th>
              <th>Champ</th>
              <th>Avant</th>
              <th>Après</th>
              <th>Statut</th>
            </tr>
          </thead>
          <tbody>
            {product.history.map((h, i) => (
              <tr key={i}>
                <td className="nowrap">{shortDateTime(h.startedAt)}</td>
                <td>{h.label}</td>
                <td>{HISTORY_FIELDS[h.field] ?? h.field}</td>
                {value(h.old)}
                {value(h.new)}
                <td title={h.message ?? undefined}>{HISTORY_STATUS[h.status] ?? h.status}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
