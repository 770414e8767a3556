// "Groupes…": one intention per group for the given customers, previewed by the native
// side on "Appliquer" and run at once through the bulk runner.
import { useEffect, useMemo, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount, plural } from "../../ui/format";
import type { PlanAnswer } from "../bulk/types";
import { useBulkRunner } from "../../ui/useBulkRunner";
import {
  boxState,
  changesOf,
  groupHint,
  groupTallies,
  nextIntention,
  type CustomersListing,
  type GroupTally,
  type Intention,
} from "./rules";

const previewGroups = (ids: number[], add: number[], remove: number[]) =>
  cmd.customersGroupsPreview(ids, add, remove) as Promise<PlanAnswer>;

export function GroupsDialog(props: { ids: number[]; listing: CustomersListing; onClose: () => void; onApplied: () => void }) {
  const { ids, listing } = props;
  const n = ids.length;
  const [intent, setIntent] = useState<Map<number, Intention>>(() => new Map());
  const runner = useBulkRunner(props.onApplied);
  const preview = useAction(previewGroups);
  const tallies = useMemo(() => {
    const given = new Set(ids);
    return groupTallies(
      listing.items.filter((c) => given.has(c.id)),
      listing.groups,
    );
  }, [ids, listing]);
  const of = (id: number): Intention => intent.get(id) ?? "none";
  const tally = (id: number): GroupTally => tallies.get(id) ?? { m: 0, d: 0 };
  const changes = listing.groups.reduce((sum, g) => sum + changesOf(of(g.id), tally(g.id), n), 0);

  const apply = async () => {
    const pick = (i: Intention) => listing.groups.filter((g) => of(g.id) === i).map((g) => g.id);
    const plan = await preview.run(ids, pick("add"), pick("remove"));
    if (plan) await runner.run(plan.planId);
  };

  const rows = (
    <>
      {listing.groups.map((g) => {
        const i = of(g.id);
        const t = tally(g.id);
        return (
          <GroupOption
            key={g.id}
            name={g.name}
            intention={i}
            hint={groupHint(i, t, n)}
            box={boxState(i, t.m, n)}
            onClick={() => setIntent((old) => new Map(old).set(g.id, nextIntention(i, t.m, n)))}
          />
        );
      })}
      {preview.error && <div className="alert err">{preview.error}</div>}
    </>
  );

  return (
    <DialogFrame
      title={"Groupes · " + frCount(n) + " " + plural(n, "client")}
      subtitle="Cochez pour ajouter, décochez pour retirer"
      size="small"
      runner={runner}
      onClose={props.onClose}
      demo="customer-groups"
      form={null}
      preview={<div className="attr">{rows}</div>}
      foot={
        <EditFoot
          hint={frCount(changes) + " " + plural(changes, "changement") + " · annulable depuis le Journal"}
          onCancel={props.onClose}
          applyText="Appliquer"
          applyDisabled={changes === 0 || preview.running || runner.busy}
          onApply={() => void apply()}
        />
      }
    />
  );
}

function GroupOption(props: {
  name: string;
  intention: Intention;
  hint: string;
  box: { checked: boolean; indeterminate: boolean };
  onClick: () => void;
}) {
  const box = useRef<HTMLInputElement>(null);
  // Only the DOM property makes a box indeterminate, and a click clears it: set it each render.
  useEffect(() => {
    if (box.current) box.current.indeterminate = props.box.indeterminate;
  });
  const cls = "opt" + (props.intention === "add" ? " add" : props.intention === "remove" ? " rm" : "");
  return (
    <label className={cls}>
      <input ref={box} type="checkbox" checked={props.box.checked} onChange={props.onClick} />
      <span className="grow">{props.intention === "remove" ? <s>{props.name}</s> : props.name}</span>
      <span className="muted small">{props.hint}</span>
    </label>
  );
}
