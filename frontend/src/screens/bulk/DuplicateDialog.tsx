// "Dupliquer" and "Copier les images d'un produit": copies of the selected products
// made by the shop, or the images of one source product appended to them.
import { useState } from "react";
import { cmd } from "../../api/commands";
import { thumbUrl } from "../../api/core";
import type { GridRow } from "../../api/types";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, plural, selectedText } from "../../ui/format";
import { keyInputs, previewKey, usePreview } from "../../ui/usePreview";
import { useBulkRunner } from "../../ui/useBulkRunner";

export type DuplicateMode = "duplicate" | "copyImages";

export interface CopyAnswer {
  planId: number;
  label: string;
  lines: number;
}

interface DuplicateForm {
  nameSuffix: string;
  referenceSuffix: string;
  images: boolean;
}

/** The source search: from 2 trimmed characters, 8 products at most. */
export function sourceQuery(text: string) {
  const search = text.trim();
  if (search.length < 2) return null;
  return { search, active: null, quick: null, category: null, sort: null, desc: false, offset: 0, limit: 8 };
}

const findSources = (k: string) =>
  (cmd.catalogQuery(JSON.parse(k)) as Promise<{ rows: GridRow[] }>).then((page) => page.rows.slice(0, 8));

interface Props {
  mode: DuplicateMode;
  ids: number[];
  profileId: string;
  onClose: () => void;
  onApplied: () => void;
}

export function DuplicateDialog(props: Props) {
  const runner = useBulkRunner(props.onApplied);
  const active = runner.stage === "edit";
  const [form, setForm] = useState<DuplicateForm>({ nameSuffix: " (copie)", referenceSuffix: "-COPIE", images: true });
  const [search, setSearch] = useState("");
  const [source, setSource] = useState<GridRow | null>(null);
  const duplicating = props.mode === "duplicate";

  const dupKey = duplicating ? previewKey(props.ids, form) : null;
  const askDuplicate = (k: string) => {
    const f = keyInputs<DuplicateForm>(k);
    return cmd.productsDuplicatePreview(props.ids, f.nameSuffix, f.referenceSuffix, f.images) as Promise<CopyAnswer>;
  };
  const copyKey = !duplicating && source ? previewKey(props.ids, source.id) : null;
  const askCopy = (k: string) => cmd.productsCopyImagesPreview(props.ids, keyInputs<number>(k)) as Promise<CopyAnswer>;
  const preview = usePreview(dupKey ?? copyKey, duplicating ? askDuplicate : askCopy, 200, active, true);
  // The summary on screen is always the form's: a change or a failure leaves none.
  const summary = preview.matches && !preview.error ? preview.value : null;

  const q = !duplicating && !source ? sourceQuery(search) : null;
  const found = usePreview(q ? JSON.stringify(q) : null, findSources, 200, active, true);
  const rows = q && found.value ? found.value : [];

  const set = (patch: Partial<DuplicateForm>) => setForm((f) => ({ ...f, ...patch }));
  const body = duplicating ? (
    <div className="form-grid">
      <p>
        Chaque produit est copié comme par « Dupliquer » du back-office : déclinaisons, catégories, caractéristiques,
        prix spécifiques, accessoires. Les copies sont <b>désactivées</b>, sans stock ni EAN.
      </p>
      <label className="field">
        <span className="field-label">Ajouté au nom</span>
        <input value={form.nameSuffix} onChange={(e) => set({ nameSuffix: e.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">Ajouté à la référence</span>
        <input
          className="mono"
          placeholder="Vide = même référence"
          value={form.referenceSuffix}
          onChange={(e) => set({ referenceSuffix: e.target.value })}
        />
      </label>
      <label className="check">
        <input type="checkbox" checked={form.images} onChange={(e) => set({ images: e.target.checked })} />
        Copier aussi les images
      </label>
      {preview.error && <div className="alert err">{preview.error}</div>}
    </div>
  ) : (
    <div className="form-grid">
      <p>
        Toutes les images du produit source sont ajoutées à la fin de celles des produits sélectionnés. Relancer la
        même copie n'ajoute rien de plus.
      </p>
      <label className="field">
        <span className="field-label">Produit source</span>
        <input
          placeholder="Référence, nom ou EAN"
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setSource(null);
          }}
        />
      </label>
      {!source && rows.length > 0 && (
        <div className="pick-list" role="list" aria-label="Produits trouvés">
          {rows.map((r) => (
            <button
              key={r.id}
              type="button"
              role="listitem"
              className="pick-row row2 tight"
              onClick={() => {
                setSource(r);
                setSearch(r.reference + " · " + r.name);
              }}
            >
              {r.imageId > 0 ? (
                <img className="pick-thumb" alt="" src={thumbUrl(props.profileId, r.imageId)} />
              ) : (
                <span className="pick-thumb" />
              )}
              <span className="mono">{r.reference}</span>
              <span className="ellipsis">{r.name}</span>
            </button>
          ))}
        </div>
      )}
      {source && props.ids.includes(source.id) && (
        <p className="muted">Le produit source est dans la sélection : il est ignoré.</p>
      )}
      {preview.error && <div className="alert err">{preview.error}</div>}
    </div>
  );

  const busy = preview.running || runner.busy;
  let hint: string;
  let applyText: string;
  if (duplicating) {
    hint = summary?.label ?? "…";
    const n = summary ? summary.lines : props.ids.length;
    applyText = "Dupliquer " + frCount(n) + " " + plural(n, "produit");
  } else {
    hint = summary ? summary.label : source ? "…" : "Choisissez le produit source";
    const n = summary?.lines ?? 0;
    applyText = "Copier vers " + frCount(n) + " " + plural(n, "produit");
  }
  return (
    <DialogFrame
      title={duplicating ? "Dupliquer" : "Copier les images d'un produit"}
      subtitle={selectedText(props.ids.length) + " · annulable depuis le Journal"}
      size="small"
      runner={runner}
      onClose={props.onClose}
      demo={duplicating ? "duplicate-dialog" : "copy-images-dialog"}
      form={null}
      preview={body}
      foot={
        <EditFoot
          hint={hint}
          onCancel={props.onClose}
          applyText={applyText}
          applyDisabled={!summary || summary.lines === 0 || busy}
          onApply={() => summary && void runner.run(summary.planId)}
        />
      }
    />
  );
}
