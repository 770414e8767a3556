import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { DateField } from "./DateField";

function Harness(props: { seen: string[]; min?: string }) {
  const [v, setV] = useState("2026-03-02");
  return (
    <>
      <DateField aria-label="Du" value={v} min={props.min} onValue={(x) => (props.seen.push(x), setV(x))} />
      <button onClick={() => setV("2025-01-31")}>Préréglage</button>
    </>
  );
}

describe("date field", () => {
  it("shows and takes JJ/MM/AAAA, leaves a wrong date unsent and marked, and follows a value set from outside", () => {
    const seen: string[] = [];
    render(<Harness seen={seen} min="2026-01-01" />);
    const input = screen.getByLabelText("Du") as HTMLInputElement;
    expect(input.type).toBe("text");
    expect(input.placeholder).toBe("JJ/MM/AAAA");
    expect(input.value).toBe("02/03/2026");
    fireEvent.change(input, { target: { value: "17/12/2026" } });
    expect(seen).toEqual(["2026-12-17"]);
    // Month first, as an English browser would write it: not a date.
    fireEvent.change(input, { target: { value: "12/31/2026" } });
    expect(input.getAttribute("aria-invalid")).toBe("true");
    // Before the least date allowed.
    fireEvent.change(input, { target: { value: "31/12/2025" } });
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(seen).toEqual(["2026-12-17"]);
    fireEvent.change(input, { target: { value: "1/2/26" } });
    fireEvent.blur(input);
    expect(input.value).toBe("01/02/2026");
    expect(input.hasAttribute("aria-invalid")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Préréglage" }));
    expect(input.value).toBe("31/01/2025");
    fireEvent.change(input, { target: { value: "" } });
    expect(seen).toEqual(["2026-12-17", "2026-02-01", ""]);
  });
});
