// The small words of the page: dates of another year, plurals, grouped counts, periods,
// chart axes and the update path's failures.
import { describe, expect, it } from "vitest";
import { errorText } from "../api/errors";
import { sentence } from "../api/updates";
import { countOf } from "../ui/format";
import { relativeTime } from "./activity/rules";
import { allStatesLabel, periodName, shortDate } from "./orders/rules";
import { axisLabel } from "./reports/rules";
import { dayText, freshness } from "./shellRules";

const NOW = new Date(2026, 11, 16, 12, 0, 0).getTime();
const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 9, 30, 0).getTime() / 1000;

describe("labels", () => {
  it.each([
    ["an order of this year", shortDate("2026-06-09 08:05:33", NOW), "09/06 08:05"],
    ["an order of another year", shortDate("2023-01-01 00:54:10", NOW), "01/01/2023 00:54"],
    ["a date that is not one", shortDate("", NOW), ""],
    ["a day of this year", dayText(new Date(at(2026, 3, 4) * 1000), NOW), "04/03"],
    ["a day of another year", dayText(new Date(at(2025, 12, 31) * 1000), NOW), "31/12/2025"],
    ["an activity of last year", relativeTime(at(2025, 12, 1), NOW), "01/12/2025"],
    ["a sync of last year", freshness(at(2025, 12, 1), 4, NOW).label, "Données du 01/12/2025 à 09:30"],
    ["no product", countOf(0, "produit"), "0 produit"],
    ["one product", countOf(1, "produit"), "1 produit"],
    ["one batch", countOf(1, "lot") + " de 50", "1 lot de 50"],
    ["grouped orders", countOf(20_000, "commande") + " · " + countOf(10_000, "client"), "20\u202f000 commandes · 10\u202f000 clients"],
    ["a participle", countOf(1, "produit", "chargé"), "1 produit chargé"],
    ["the 90-day listing, open orders of any age in it", allStatesLabel(90), "Toutes (90 j et non terminées)"],
    ["the year's listing", allStatesLabel(365), "Toutes (12 mois et non terminées)"],
    ["the whole history", allStatesLabel(0), "Toutes (tout l'historique)"],
    ["a period's name", periodName(365), "12 derniers mois"],
    ["a chart axis", axisLabel(3000), "3 k"],
    ["a small chart axis", axisLabel(499.6), "500"],
    ["an update server failure", errorText({ kind: "Network", detail: "mises à jour : le serveur a répondu 500" }), "Mises à jour : le serveur a répondu 500"],
    ["a shop failure", errorText({ kind: "Network", detail: "délai dépassé" }), "Boutique injoignable : délai dépassé"],
    ["a native reason", sentence("aucun serveur de mises à jour configuré"), "Aucun serveur de mises à jour configuré."],
  ])("%s", (_, got, want) => expect(got).toBe(want));
});
