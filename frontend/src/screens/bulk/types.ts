// What the preview and run commands answer, as far as the dialogs read it.

export interface RowProblem {
  id: number;
  status: string;
  message: string | null;
  /** What the screens call the entity: "REF · name", an order's reference, a customer's name. */
  label?: string;
}

export interface BulkReport {
  ok: number;
  conflicts: number;
  errors: number;
  notSent: number;
  stopped: string | null;
  problems: RowProblem[];
}

export interface BulkApplyResult {
  actionId: number;
  label: string;
  report: BulkReport;
}

export interface BulkProgress {
  done: number;
  total: number;
  batch: number;
  batches: number;
}

export interface PlanAnswer {
  planId: number;
  label: string;
  lines: unknown;
}

export interface CellEdit {
  id: number;
  column: string;
  value: string;
}
