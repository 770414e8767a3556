// A product row for tests.
import type { GridRow } from "./columns";

export function product(id: number, over: Partial<GridRow> = {}): GridRow {
  return {
    id,
    reference: "R" + id,
    name: "Produit " + id,
    category: "Maison",
    price: "10.000000",
    priceTtc: "12.000000",
    wholesalePrice: "5.000000",
    margin: "50.0",
    quantity: 3,
    ean13: "",
    active: true,
    imageId: 0,
    ...over,
  };
}
