// "Catégories": add, remove or replace the categories of many products.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { applyToText, confirmOk, DialogFrame, EditFoot, Seg } from "../../ui/DialogFrame";
import { filterTree, treeOrder } from "./categoryOrder";
import { frCount, needsConfirm, selectedText } from "../../ui/format";
import { Computing, keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { WindowedTable } from "../../ui/WindowedTable";
import { useBulkRunner } from "../../ui/useBulkRunner";

export interface CategoryEntry {
  id: number;
  parentId: number;
  name: string;
  depth: number;
  position: number;
  active: boolean;
  isRoot: boolean;
  selected: number;
  products: number;
}

export type CategoryMode = "add" | "remove" | "replace";

export interface CategoryLine {
  id: number;
  reference: string;
  name: string;
  before: number[];
  after: number[];
  defaultBefore: number;
  defaultAfter: number;
  blocked: string | null;
}

export interface CategoryAnswer {
  planId: number;
  label: string;
  selected: number;
  changed: number;
  unchanged: number;
  blocked: number;
  added: number;
  removed: number;
  lines: CategoryLine[];
}

export const BLOCKED: Record<string, string> = {
  no_category_left: "plus aucune catégorie",
  default_removed: "catégorie par défaut retirée : choisir une autre catégorie par défaut",
};

const FIELD_LABEL: Record<CategoryMode, string> = {
  add: "Catégories à ajouter",
  remove: "Catégories à retirer",
  replace: "Nouvelles catégories",
};

/** Tags of a line: `after` then what only `before` had, each with its style. */
export function lineTags(line: CategoryLine): { id: number; cls: string }[] {
  const before = new Set(line.before);
  const after = new Set(line.after);
  const ids = [...line.after, ...line.before.filter((id) => !after.has(id))];
  return ids.map((id) => {
    let cls = "tag";
    if (after.has(id) && !before.has(id)) cls += " add";
    if (before.has(id) && !after.has(id)) cls += " rm";
    if (id === line.defaultAfter) cls += " def";
    return { id, cls };
  });
}

export function CategoryDialog(props: { ids: number[]; onClose: () => void; onApplied: () => void }) {
  const [tree, setTree] = useState<CategoryEntry[]>([]);
  const [mode, setMode] = useState<CategoryMode>("add");
  const [ticked, setTicked] = useState<number[]>([]);
  const [defaultCat, setDefaultCat] = useState<number | null>(null);
  const [filter, setFilter] = useState("");
  const [typed, setTyped] = useState("");
  const runner = useBulkRunner(props.onApplied);
  const reader = useAction(cmd.categoryTree);

  useEffect(() => {
    reader.run(props.ids).then((list) => list && setTree(list as unknown as CategoryEntry[]));
    // Read once for the ids the dialog was opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const complete = ticked.length > 0 || defaultCat !== null;
  const key = complete ? previewKey(props.ids, { mode, categories: ticked, defaultCategory: defaultCat }) : null;
  const categoryPreview = (k: string) => cmd.categoryPreview(props.ids, keyInputs(k)) as Promise<CategoryAnswer>;
  const preview = usePreview(key, categoryPreview, 150, runner.stage === "edit", true);
  const p = preview.value;
  const count = p ? p.changed - p.blocked : 0;

  const base = tree.length ? Math.min(...tree.map((c) => c.depth)) : 0;
  const listed = treeOrder(tree).filter((c) => c.depth > base);
  const visible = filterTree(listed, tree, filter);
  const names = new Map(tree.map((c) => [c.id, c.name]));
  const indentLevels = (c: CategoryEntry) => Math.max(0, c.depth - base - 1);
  const toggle = (id: number) =>
    setTicked((t) => (t.includes(id) ? t.filter((x) => x !== id) : [...t, id]));

  const formPane = (
    <div className="form-grid">
      <div className="field">
        <span className="field-label">Mode</span>
        <Seg
          wide
          label="Mode"
          value={mode}
          onChange={setMode}
          options={[
            ["add", "Ajouter"],
            ["remove", "Retirer"],
            ["replace", "Remplacer"],
          ]}
        />
      </div>
      <div className="field">
        <span className="field-label">{FIELD_LABEL[mode]}</span>
        <input
          className="input-sm"
          placeholder="Filtrer l'arbre…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      </div>
      <div className="tree" role="group" aria-label="Arbre des catégories">
        {reader.error && <div className="alert err">{reader.error}</div>}
        {visible.map((c) => {
          const on = ticked.includes(c.id);
          return (
            <label
              key={c.id}
              className={"tn" + (on ? " on" : "")}
              style={{ paddingLeft: 8 + indentLevels(c) * 18 }}
            >
              <input type="checkbox" checked={on} onChange={() => toggle(c.id)} />
              <span className={"tn-name" + (c.active ? "" : " muted")}>{c.name}</span>
              {c.selected > 0 && (
                <span className="cnt-sel muted small">
                  {c.selected === props.ids.length ? "toutes" : c.selected} déjà
                </span>
              )}
            </label>
          );
        })}
      </div>
      <label className="field">
        <span className="field-label">Catégorie par défaut</span>
        <select
          value={defaultCat === null ? "" : String(defaultCat)}
          onChange={(e) => setDefaultCat(e.target.value === "" ? null : Number(e.target.value))}
        >
          <option value="">Ne pas changer</option>
          {listed.map((c) => (
            <option key={c.id} value={String(c.id)}>
              {"\u00a0\u00a0".repeat(indentLevels(c)) + c.name}
            </option>
          ))}
        </select>
      </label>
      <div className="note">
        <b>Chemin complet</b> · PrestaShop met à jour hooks et index de recherche · lots de 50.
      </div>
    </div>
  );

  const previewPane = (
    <>
      {preview.error && <div className="alert err">{preview.error}</div>}
      <Computing on={preview.computing} />
      {!p ? (
        !preview.computing && <p className="muted">Cochez une ou plusieurs catégories.</p>
      ) : (
        <div className={"preview-body" + (preview.matches ? "" : " stale")}>
          <div className="kpis">
            <div className="kpi">
              <div>Associations ajoutées</div>
              <div className="pos">+ {frCount(p.added)}</div>
            </div>
            <div className="kpi">
              <div>Associations retirées</div>
              <div>− {frCount(p.removed)}</div>
            </div>
            <div className="kpi">
              <div>Produits modifiés</div>
              <div>{frCount(count)}</div>
            </div>
            <div className={"kpi" + (p.blocked > 0 ? " warn" : "")}>
              <div>Bloqués</div>
              <div>{frCount(p.blocked)}</div>
            </div>
          </div>
          {p.blocked > 0 && (
            <div className="alert warn">
              <b>{frCount(p.blocked)}</b> produits ne seront pas modifiés (voir le motif ci-dessous).
            </div>
          )}
          <div className="card-head">
            <b>Aperçu par produit</b>
            <span>
              <span className="tag add">ajoutée</span> <span className="tag rm">retirée</span>{" "}
              <span className="tag def">par défaut</span>
            </span>
          </div>
          <WindowedTable
            className="grow"
            items={p.lines}
            columns={3}
            head={
              <tr>
                <th>Référence</th>
                <th>Nom</th>
                <th>Catégories après</th>
              </tr>
            }
            row={(l) => (
              <tr key={l.id}>
                <td className="mono">{l.reference}</td>
                <td>
                  <span className="ellipsis">{l.name}</span>
                </td>
                <td>
                  {l.blocked ? (
                    <span className="badge b-err">{BLOCKED[l.blocked] ?? l.blocked}</span>
                  ) : (
                    <span className="pd-cats">
                      {lineTags(l).map((t) => (
                        <span key={t.id} className={t.cls}>
                          {names.get(t.id) ?? "#" + t.id}
                        </span>
                      ))}
                    </span>
                  )}
                </td>
              </tr>
            )}
          />
        </div>
      )}
    </>
  );

  const applicable = !!p && preview.matches && count > 0 && confirmOk(count, typed) && !runner.busy;
  return (
    <DialogFrame
      title="Catégories"
      subtitle={selectedText(props.ids.length)}
      runner={runner}
      onClose={props.onClose}
      form={formPane}
      formClass="tree-form"
      preview={previewPane}
      foot={
        <EditFoot
          hint="Annulable depuis le Journal"
          confirmCount={needsConfirm(count) ? count : null}
          typed={typed}
          onTyped={setTyped}
          onCancel={props.onClose}
          applyText={p ? applyToText(count) : "Appliquer"}
          applyDisabled={!applicable}
          onApply={() => p && void runner.run(p.planId)}
        />
      }
    />
  );
}
