// Rapports: the sales and stock reports and the accounting export, one tab each.
// A tab is mounted only while shown, so each opening asks its data again.
import { useState } from "react";
import { AccountingTab } from "./AccountingTab";
import { SalesTab } from "./SalesTab";
import { StockTab } from "./StockTab";

type Tab = "sales" | "stock" | "accounting";

const TABS: [Tab, string][] = [
  ["sales", "Ventes"],
  ["stock", "Stock"],
  ["accounting", "Comptabilité"],
];

export function ReportsScreen(props: { canAccounting: boolean; accountingHint: string }) {
  const [tab, setTab] = useState<Tab>("sales");
  return (
    <>
      <div className="seg-mini rep-tabs" role="tablist" aria-label="Rapports">
        {TABS.map(([key, label]) => {
          const off = key === "accounting" && !props.canAccounting;
          return (
            <button
              key={key}
              role="tab"
              data-demo="reports-tab"
              data-value={key}
              aria-selected={tab === key}
              className={tab === key ? "on" : ""}
              disabled={off}
              title={off ? props.accountingHint : undefined}
              onClick={() => setTab(key)}
            >
              {label}
            </button>
          );
        })}
      </div>
      {tab === "sales" && <SalesTab />}
      {tab === "stock" && <StockTab />}
      {tab === "accounting" && props.canAccounting && <AccountingTab />}
    </>
  );
}
