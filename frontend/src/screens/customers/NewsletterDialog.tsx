// "Newsletter : activer / désactiver": previewed as it opens, run under the plan's label.
import { useEffect, useState } from "react";
import { cmd } from "../../api/commands";
import { useAction } from "../../api/useAction";
import { DialogFrame, EditFoot } from "../../ui/DialogFrame";
import { frCount } from "../../ui/format";
import { useBulkRunner } from "../../ui/useBulkRunner";

interface NewsletterPlan {
  planId: number;
  label: string;
  changed: number;
  unchanged: number;
}

const previewNewsletter = (ids: number[], on: boolean) => cmd.customersNewsletterPreview(ids, on) as Promise<NewsletterPlan>;

export function NewsletterDialog(props: { ids: number[]; on: boolean; onClose: () => void; onApplied: () => void }) {
  const [plan, setPlan] = useState<NewsletterPlan | null>(null);
  const runner = useBulkRunner(props.onApplied);
  const preview = useAction(previewNewsletter);
  useEffect(() => {
    preview.run(props.ids, props.on).then((p) => p && setPlan(p));
    // The preview is made once, for the ids and direction the dialog opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <DialogFrame
      title={props.on ? "Newsletter : activer" : "Newsletter : désactiver"}
      subtitle={plan ? frCount(plan.changed) + " à modifier · " + frCount(plan.unchanged) + " déjà dans cet état" : "Préparation…"}
      size="small"
      runner={runner}
      onClose={props.onClose}
      demo="customer-newsletter"
      form={null}
      preview={preview.error && <div className="alert err">{preview.error}</div>}
      foot={
        <EditFoot
          hint=""
          onCancel={props.onClose}
          applyText={plan?.label ?? "…"}
          applyDisabled={!plan || plan.changed === 0 || runner.busy}
          onApply={() => plan && void runner.run(plan.planId)}
        />
      }
    />
  );
}
