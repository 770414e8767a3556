import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { StatePill } from "./StatePill";

describe("state pill", () => {
  it("names an order without a state, and marks an unknown one", () => {
    const cases: [number | undefined, string][] = [
      [0, "sans état (paiement inachevé ?)"],
      [42, "?"],
      [undefined, "?"],
    ];
    for (const [id, text] of cases) {
      const { container, unmount } = render(<StatePill state={undefined} id={id} />);
      expect(container.textContent).toBe(text);
      unmount();
    }
    const { container } = render(<StatePill state={{ name: "Livré", color: "#108510" }} id={5} />);
    expect(container.textContent).toBe("Livré");
  });
});
