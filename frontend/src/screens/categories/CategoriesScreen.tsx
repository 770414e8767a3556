// The Catégories screen: the cached category tree, searchable and draggable, and a card
// per category with its edits, texts and image. Every edit is previewed natively and
// applied at once, with an undo offer.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { treeOrder } from "../bulk/categoryOrder";
import type { BulkApplyResult, PlanAnswer } from "../bulk/types";
import { applyPlan, undoAction } from "../../ui/useBulkRunner";
import { frCount } from "../shellRules";
import { WindowedList } from "../../ui/WindowedTable";
import {
  childMap,
  childrenOf,
  dropMove,
  dropZone,
  isBelow,
  pathOf,
  rootLike,
  runMessage,
  TEXT_FIELDS,
  undoMessage,
  visibleLines,
  type Cat,
  type CategoryEdit,
  type TreeLine,
  type Zone,
} from "./rules";

export interface CategoriesProps {
  canWrite: boolean;
  writeHint: string;
  onShow: (id: number) => void;
  onChanged: () => void;
}

type Plan = () => Promise<PlanAnswer>;
interface Apply {
  edit?: CategoryEdit;
  plan?: Plan;
  noUndo?: boolean;
  pick?: (list: Cat[]) => number | undefined;
}
interface Message {
  text: string;
  ok: boolean;
}

// Rows beyond each edge of the view: enough for a wheel step, few enough that "Tout
// déplier" draws little more than the rows in view.
const TREE_OVERSCAN = 4;

const listCategories = () => cmd.categoriesList() as Promise<Cat[]>;

/** The preview, then at once its run; null when the preview changes nothing. */
async function previewAndRun(what: Apply): Promise<BulkApplyResult | null> {
  const plan = what.plan ? await what.plan() : ((await cmd.categoryEditPreview(what.edit)) as PlanAnswer);
  if (Number(plan.lines) === 0) return null;
  return applyPlan(plan.planId);
}

export function CategoriesScreen({ canWrite, writeHint, onShow, onChanged }: CategoriesProps) {
  const [list, setList] = useState<Cat[]>([]);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [selected, setSelected] = useState<number | null>(null);
  const [search, setSearch] = useState("");
  const [message, setMessage] = useState<Message | null>(null);
  const [offer, setOffer] = useState<{ actionId: number; label: string } | null>(null);
  const [drag, setDrag] = useState<{ id: number; target: { id: number; zone: Zone } | null } | null>(null);
  const loader = useAction(listCategories);
  const applier = useAction(previewAndRun);
  const undoer = useAction(undoAction);
  const listRef = useRef(list);
  listRef.current = list;

  const reload = useCallback(async () => {
    const got = await loader.run();
    if (got) setList(got);
    return got;
  }, [loader]);

  useEffect(() => {
    void (async () => {
      const got = await reload();
      if (got) setExpanded(new Set(got.filter(rootLike).map((c) => c.id)));
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const byId = useMemo(() => new Map(list.map((c) => [c.id, c])), [list]);

  const select = (c: Cat) => {
    setSelected(c.id);
    setExpanded((e) => {
      const next = new Set(e);
      for (const p of pathOf(byId, c)) next.add(p.id);
      return next;
    });
  };

  // False when the edit failed, so a form keeps what was typed.
  const apply = async (what: Apply): Promise<boolean> => {
    setMessage(null);
    setOffer(null);
    undoer.clearError();
    const res = await applier.run(what);
    if (res === undefined) return false;
    if (res === null) {
      setMessage({ text: "Aucun changement.", ok: true });
      return true;
    }
    const m = runMessage(res, !!what.noUndo);
    if (m) setMessage(m);
    else setOffer({ actionId: res.actionId, label: res.label });
    const got = await reload();
    if (got && what.pick) {
      const id = what.pick(got);
      const c = got.find((x) => x.id === id);
      if (c) {
        setSelected(c.id);
        setExpanded((e) => new Set([...e, ...pathOf(got, c).map((p) => p.id)]));
      }
    }
    onChanged();
    return true;
  };

  const undo = async () => {
    if (!offer) return;
    applier.clearError();
    const res = await undoer.run(offer.actionId);
    if (!res) return;
    setOffer(null);
    setMessage(undoMessage(res, offer.label));
    await reload();
    onChanged();
  };

  // Dragging from a grip: followed on the whole window until the release.
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const applyRef = useRef(apply);
  applyRef.current = apply;
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const el = document.elementFromPoint(e.clientX, e.clientY)?.closest("[data-cat-id]");
      const cand = el ? listRef.current.find((c) => c.id === Number(el.getAttribute("data-cat-id"))) : undefined;
      let target: { id: number; zone: Zone } | null = null;
      if (el && cand && !isBelow(listRef.current, cand, d.id)) {
        const box = el.getBoundingClientRect();
        const r = box.height > 0 ? (e.clientY - box.top) / box.height : 0.5;
        target = { id: cand.id, zone: dropZone(r, rootLike(cand)) };
      }
      if (target?.id !== d.target?.id || target?.zone !== d.target?.zone) setDrag({ id: d.id, target });
    };
    const up = () => {
      const d = dragRef.current;
      setDrag(null);
      if (!d?.target) return;
      const target = listRef.current.find((c) => c.id === d.target!.id);
      if (!target) return;
      if (d.target.zone === "inside") setExpanded((e) => new Set([...e, target.id]));
      void applyRef.current({ edit: dropMove(listRef.current, d.id, target, d.target.zone) });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // Listeners follow the drag's start and end only; the refs carry the rest.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const toggle = (id: number) =>
    setExpanded((e) => {
      const next = new Set(e);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const busy = applier.running || undoer.running;
  const error = loader.error ?? applier.error ?? undoer.error;
  const current = selected !== null ? byId.get(selected) : undefined;
  const ordered = useMemo(() => treeOrder(list), [list]);
  const q = search.trim().toLowerCase();

  const kidsOf = useMemo(() => childMap(list), [list]);
  // "Tout déplier" opens exactly this set: its lines are made with the list, not on the click.
  const allIds = useMemo(() => new Set(list.map((c) => c.id)), [list]);
  const allLines = useMemo(() => visibleLines(list, kidsOf, allIds), [list, kidsOf, allIds]);
  const lines = useMemo(
    () => (expanded === allIds ? allLines : visibleLines(list, kidsOf, expanded)),
    [list, kidsOf, expanded, allIds, allLines],
  );
  const row = ({ c, level, kids }: TreeLine): ReactElement => {
    const open = expanded.has(c.id);
    const mark = drag?.target?.id === c.id ? " drop-" + drag.target.zone : "";
    return (
      <div
        key={c.id}
        role="treeitem"
        aria-level={level + 1}
        aria-selected={selected === c.id}
        aria-expanded={kids > 0 ? open : undefined}
        data-cat-id={c.id}
        className={"ct-row wrow" + (selected === c.id ? " on" : "") + (drag?.id === c.id ? " dragging" : "") + mark}
        style={{ paddingLeft: 6 + level * 18 }}
        onClick={() => select(c)}
      >
        {kids > 0 ? (
          <button
            className="ct-tog"
            aria-label={open ? "Replier" : "Déplier"}
            onClick={(e) => {
              e.stopPropagation();
              toggle(c.id);
            }}
          >
            {open ? "▾" : "▸"}
          </button>
        ) : (
          <span className="ct-tog" />
        )}
        {canWrite && !rootLike(c) && (
          <span
            className="ct-grip"
            title="Glisser pour déplacer ou réordonner"
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              e.stopPropagation();
              setDrag({ id: c.id, target: null });
            }}
          >
            ⠿
          </span>
        )}
        <span className={"ct-name" + (c.active ? "" : " muted")}>{c.name}</span>
        {!c.active && <span className="badge b-mute">inactive</span>}
        <span className="ct-cnt mono">{frCount(c.products)}</span>
      </div>
    );
  };

  const found = useMemo(() => (q ? list.filter((c) => c.parentId !== 0 && c.name.toLowerCase().includes(q)) : []), [list, q]);
  const foundRow = (c: Cat): ReactElement => {
    const path = pathOf(byId, c);
    return (
      <div
        key={c.id}
        role="treeitem"
        aria-selected={selected === c.id}
        data-cat-id={c.id}
        className={"ct-row wrow" + (selected === c.id ? " on" : "")}
        onClick={() => select(c)}
      >
        <span className="ct-name">
          {path.length > 0 && <span className="muted">{path.map((p) => p.name).join(" › ") + " › "}</span>}
          <b>{c.name}</b>
        </span>
        <span className="ct-cnt mono">{frCount(c.products)}</span>
      </div>
    );
  };
  const treeBox = { role: "tree", "aria-label": "Catégories", className: "ct" };

  return (
    <div className="cats" data-demo="categories">
      <div className="cats-tree">
        <div className="cats-bar">
          <label className="sr-only" htmlFor="cat-search">
            Rechercher une catégorie
          </label>
          <input
            id="cat-search"
            className="input-sm grow"
            placeholder="Rechercher une catégorie…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <button className="btn sm" onClick={() => setExpanded(allIds)}>
            Tout déplier
          </button>
          <button className="btn sm" onClick={() => setExpanded(new Set(list.filter(rootLike).map((c) => c.id)))}>
            Replier
          </button>
        </div>
        {q ? (
          <WindowedList
            items={found}
            row={foundRow}
            box={treeBox}
            overscan={TREE_OVERSCAN}
            after={found.length === 0 && <div className="muted ct-none">Aucune catégorie ne correspond.</div>}
          />
        ) : (
          <WindowedList items={lines} row={row} box={treeBox} overscan={TREE_OVERSCAN} />
        )}
        <div className="hint">
          {"Nombre de produits associés directement · " +
            (canWrite ? "⠿ glisser : au-dessus ou en dessous pour réordonner, au milieu pour ranger dedans" : writeHint)}
        </div>
      </div>
      <div className="cats-side">
        {error && (
          <div className="alert err" role="alert">
            {error}
          </div>
        )}
        {message && !offer && (
          <div className={"alert " + (message.ok ? "" : "warn")} data-demo="cat-message">
            {message.text}
          </div>
        )}
        {offer && (
          <div className="alert ok cat-offer" data-demo="cat-offer">
            <span className="grow">{offer.label}</span>
            <button className="btn sm" disabled={undoer.running} onClick={() => void undo()}>
              Annuler
            </button>
          </div>
        )}
        {current ? (
          <CategoryCard
            key={current.id}
            c={current}
            list={list}
            ordered={ordered}
            canWrite={canWrite}
            writeHint={writeHint}
            busy={busy}
            onShow={onShow}
            apply={apply}
          />
        ) : (
          <div className="card muted">Choisissez une catégorie dans l'arbre.</div>
        )}
      </div>
    </div>
  );
}

interface CardProps {
  c: Cat;
  list: Cat[];
  ordered: Cat[];
  canWrite: boolean;
  writeHint: string;
  busy: boolean;
  onShow: (id: number) => void;
  apply: (what: Apply) => Promise<boolean>;
}

function CategoryCard({ c, list, ordered, canWrite, writeHint, busy, onShow, apply }: CardProps) {
  const [name, setName] = useState(c.name);
  const [confirming, setConfirming] = useState(false);
  const [target, setTarget] = useState("");
  const [newName, setNewName] = useState("");
  const [newActive, setNewActive] = useState(true);
  // The field follows the name when the list changes.
  useEffect(() => setName(c.name), [c.name]);

  const off = !canWrite || busy;
  const title = canWrite ? undefined : writeHint;
  const path = pathOf(list, c);
  const kids = childrenOf(list, c.id);
  const siblings = childrenOf(list, c.parentId);
  const index = siblings.findIndex((s) => s.id === c.id);
  const depthOf = (x: Cat) => pathOf(list, x).length;
  const targets = ordered.filter((x) => x.parentId !== 0 && !isBelow(list, x, c.id) && x.id !== c.parentId);
  const trimmed = name.trim();

  return (
    <div className="card cat-card" title={title} data-demo="cat-card">
      <div className="muted small">{path.length ? path.map((p) => p.name).join(" › ") : "Racine"}</div>
      <div className="cat-title">
        <span className="h2">{c.name}</span>
        {!c.active && <span className="badge b-mute">inactive</span>}
        <span className="muted small mono">#{c.id}</span>
      </div>
      <dl className="cat-facts">
        <dt>Produits</dt>
        <dd>{frCount(c.products) + " associés directement"}</dd>
        <dt>Sous-catégories</dt>
        <dd>{frCount(kids.length)}</dd>
      </dl>
      <div className="row2 tight wrap">
        <button className="btn sm" onClick={() => onShow(c.id)}>
          Voir les produits dans le catalogue
        </button>
        {!rootLike(c) && (
          <button
            className="btn sm"
            disabled={off}
            title={title}
            onClick={() => void apply({ edit: { kind: "active", ids: [c.id], active: !c.active } })}
          >
            {c.active ? "Désactiver" : "Activer"}
          </button>
        )}
        {!rootLike(c) &&
          (c.products === 0 && kids.length === 0 ? (
            confirming ? (
              <>
                <button
                  className="btn sm pri danger"
                  disabled={off}
                  title={title}
                  onClick={() => void apply({ edit: { kind: "delete", id: c.id } })}
                >
                  Confirmer la suppression
                </button>
                <button className="btn sm" onClick={() => setConfirming(false)}>
                  Garder
                </button>
              </>
            ) : (
              <button className="btn sm danger" disabled={off} title={title} onClick={() => setConfirming(true)}>
                Supprimer…
              </button>
            )
          ) : (
            <span className="muted small">Suppression : catégorie vide seulement</span>
          ))}
      </div>
      <form
        className="row2"
        onSubmit={(e) => {
          e.preventDefault();
          void apply({ edit: { kind: "rename", id: c.id, name } });
        }}
      >
        <label className="field grow">
          <span className="field-label">Nom</span>
          <input value={name} disabled={off} onChange={(e) => setName(e.target.value)} />
        </label>
        <button className="btn" type="submit" disabled={off || !trimmed || trimmed === c.name} title={title}>
          Renommer
        </button>
      </form>
      {!rootLike(c) && (
        <>
          <div className="row2 tight">
            <span className="grow small">
              {siblings.length > 1 ? "Ordre : " + (index + 1) + "ᵉ sur " + siblings.length + " à ce niveau" : "Seule catégorie à ce niveau"}
            </span>
            <button
              className="btn sm"
              disabled={off || index <= 0}
              title={title}
              onClick={() => void apply({ edit: { kind: "move", id: c.id, parentId: c.parentId, position: index - 1 } })}
            >
              ↑ Monter
            </button>
            <button
              className="btn sm"
              disabled={off || index >= siblings.length - 1}
              title={title}
              onClick={() => void apply({ edit: { kind: "move", id: c.id, parentId: c.parentId, position: index + 1 } })}
            >
              ↓ Descendre
            </button>
          </div>
          <form
            className="row2"
            onSubmit={(e) => {
              e.preventDefault();
              if (!target) return;
              const parentId = Number(target);
              setTarget("");
              void apply({ edit: { kind: "move", id: c.id, parentId, position: 1000000 } });
            }}
          >
            <label className="field grow">
              <span className="field-label">Déplacer vers…</span>
              <select value={target} disabled={off} onChange={(e) => setTarget(e.target.value)}>
                <option value="">Choisir la nouvelle catégorie parente</option>
                {targets.map((x) => (
                  <option key={x.id} value={x.id}>
                    {"\u00a0\u00a0".repeat(depthOf(x)) + x.name}
                  </option>
                ))}
              </select>
            </label>
            <button className="btn" type="submit" disabled={off || !target} title={title}>
              Déplacer
            </button>
          </form>
        </>
      )}
      <TextsBlock id={c.id} canWrite={canWrite} off={off} title={title} apply={apply} />
      <form
        className="row2"
        onSubmit={(e) => {
          e.preventDefault();
          const n = newName.trim();
          if (!n) return;
          setNewName("");
          void apply({
            edit: { kind: "create", name: n, parentId: c.id, active: newActive },
            pick: (got) =>
              got
                .filter((x) => x.parentId === c.id && x.name === n)
                .reduce<number | undefined>((best, x) => (best === undefined || x.id > best ? x.id : best), undefined),
          });
        }}
      >
        <label className="field grow">
          <span className="field-label">Nouvelle sous-catégorie</span>
          <input placeholder="Nom" value={newName} disabled={off} onChange={(e) => setNewName(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={newActive} disabled={off} onChange={(e) => setNewActive(e.target.checked)} />
          Active
        </label>
        <button className="btn" type="submit" disabled={off || !newName.trim()} title={title}>
          Créer
        </button>
      </form>
    </div>
  );
}

interface TextsAnswer {
  languages: { id: number; name: string }[];
  texts: Record<string, Record<string, string> | undefined>;
  hasImage: boolean;
}
const loadTexts = (id: number) => cmd.categoryTexts(id) as Promise<TextsAnswer>;

/** The page's own image limit: a bigger file is refused before it is read or sent. */
export const IMAGE_MAX_BYTES = 8 * 1024 * 1024;

/** Why a picked file is refused, or null. */
export function imageTooBig(bytes: number): string | null {
  if (bytes <= IMAGE_MAX_BYTES) return null;
  const mo = (bytes / (1024 * 1024)).toLocaleString("fr-FR", { maximumFractionDigits: 1 });
  return "Image de plus de 8 Mo (" + mo + " Mo) : rien n'a été envoyé.";
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error("lecture du fichier impossible"));
    r.readAsDataURL(file);
  });
}

function TextsBlock(props: {
  id: number;
  canWrite: boolean;
  off: boolean;
  title: string | undefined;
  apply: (what: Apply) => Promise<boolean>;
}) {
  const { id, off, title, apply } = props;
  const [open, setOpen] = useState(false);
  const [data, setData] = useState<TextsAnswer | null>(null);
  const [lang, setLang] = useState<string | null>(null);
  const [edited, setEdited] = useState<Record<string, string>>({});
  const [refused, setRefused] = useState<string | null>(null);
  const loader = useAction(loadTexts);

  const load = async (keep: string | null) => {
    const got = await loader.run(id);
    if (!got) return;
    setData(got);
    const l = keep ?? (got.languages[0] ? String(got.languages[0].id) : null);
    setLang(l);
    setEdited({ ...((l && got.texts?.[l]) || {}) });
  };

  const loaded = (lang && data?.texts?.[lang]) || null;
  const changed = !!loaded && TEXT_FIELDS.some((f) => (edited[f.key] ?? "") !== (loaded[f.key] ?? ""));

  const choose = async (file: File | undefined) => {
    if (!file) return;
    const tooBig = imageTooBig(file.size);
    setRefused(tooBig);
    if (tooBig) return;
    const url = await readDataUrl(file);
    const base64 = url.slice(url.indexOf(",") + 1);
    await apply({ plan: () => cmd.categoryImagePreview(id, base64) as Promise<PlanAnswer>, noUndo: true });
    await load(lang);
  };

  return (
    <div className="cat-texts">
      <button
        className="linkish plain cat-texts-head"
        aria-expanded={open}
        onClick={() => {
          const next = !open;
          setOpen(next);
          if (next) void load(lang);
        }}
      >
        {(open ? "▾ " : "▸ ") + "Textes, SEO et image"}
      </button>
      {open && (
        <div className="form-grid">
          {loader.error && (
            <div className="alert err" role="alert">
              {loader.error}
            </div>
          )}
          {data && loaded && (
            <>
              {data.languages.length > 1 && (
                <label className="field">
                  <span className="field-label">Langue</span>
                  <select
                    value={lang ?? ""}
                    onChange={(e) => {
                      setLang(e.target.value);
                      setEdited({ ...(data.texts?.[e.target.value] ?? {}) });
                    }}
                  >
                    {data.languages.map((l) => (
                      <option key={l.id} value={String(l.id)}>
                        {l.name}
                      </option>
                    ))}
                  </select>
                </label>
              )}
              {TEXT_FIELDS.map((f) => {
                const v = edited[f.key] ?? "";
                const over = f.limit !== undefined && v.length > f.limit;
                return (
                  <label className="field" key={f.key}>
                    <span className="field-label">
                      {f.label}
                      {f.limit !== undefined && (
                        <span className={over ? "err-t" : "muted"}>{" · " + v.length + "/" + f.limit}</span>
                      )}
                    </span>
                    {f.rows ? (
                      <textarea
                        rows={f.rows}
                        value={v}
                        disabled={off}
                        onChange={(e) => setEdited({ ...edited, [f.key]: e.target.value })}
                      />
                    ) : (
                      <input
                        value={v}
                        disabled={off}
                        onChange={(e) => setEdited({ ...edited, [f.key]: e.target.value })}
                      />
                    )}
                  </label>
                );
              })}
              <div className="row2 tight">
                <button className="btn sm" disabled={!changed} onClick={() => setEdited({ ...loaded })}>
                  Rétablir
                </button>
                <button
                  className="btn sm pri"
                  disabled={off || !changed}
                  title={title}
                  onClick={async () => {
                    const texts = { [lang as string]: edited };
                    if (await apply({ plan: () => cmd.categoryTextsPreview(id, texts) as Promise<PlanAnswer> }))
                      await load(lang);
                  }}
                >
                  Enregistrer les textes
                </button>
              </div>
            </>
          )}
          {data && (
            <div className="row2 tight cat-image">
              <span className="grow small">
                {"Image : " + (data.hasImage ? "présente" : "aucune") + " · JPEG, PNG, GIF ou WebP, 8 Mo au plus"}
              </span>
              <label className={"btn sm" + (off ? " disabled" : "")} title={title} aria-disabled={off}>
                {data.hasImage ? "Remplacer" : "Ajouter"}
                <input
                  type="file"
                  className="sr-only"
                  accept="image/jpeg,image/png,image/gif,image/webp"
                  disabled={off}
                  onClick={(e) => {
                    // Emptied first, so the same file chosen again is sent again.
                    (e.target as HTMLInputElement).value = "";
                  }}
                  onChange={(e) => void choose(e.target.files?.[0])}
                />
              </label>
              {data.hasImage && (
                <button
                  className="btn sm"
                  disabled={off}
                  title={title}
                  onClick={async () => {
                    await apply({ plan: () => cmd.categoryImagePreview(id, null) as Promise<PlanAnswer>, noUndo: true });
                    await load(lang);
                  }}
                >
                  Retirer
                </button>
              )}
            </div>
          )}
          {refused && <div className="alert err">{refused}</div>}
        </div>
      )}
    </div>
  );
}
