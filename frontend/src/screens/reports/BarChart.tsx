// The revenue bar chart: guides at half and full height, one slot per bar, a tooltip
// over the hovered slot.
import { useState } from "react";
import { CHART, chartLayout, euro, type Bar } from "./rules";

export function BarChart({ bars }: { bars: Bar[] }) {
  const [hover, setHover] = useState<number | null>(null);
  if (bars.length === 0) return <div className="bars" />;
  const l = chartLayout(bars);
  const tip = hover !== null && hover < bars.length ? hover : null;
  return (
    <div className="bars">
      <svg
        viewBox={`0 0 ${CHART.width} ${CHART.height}`}
        role="img"
        aria-label="Chiffre d'affaires TTC par période"
        onMouseLeave={() => setHover(null)}
      >
        {l.guides.map((g) => (
          <g key={g.y}>
            <line className="bars-grid" x1={CHART.left} x2={CHART.width} y1={g.y} y2={g.y} />
            <text className="bars-axis" x={CHART.left - 4} y={g.y + 4} textAnchor="end">
              {g.label}
            </text>
          </g>
        ))}
        <line className="bars-base" x1={CHART.left} x2={CHART.width} y1={CHART.base} y2={CHART.base} />
        {l.bars.map((b, i) => {
          const cls = "bars-bar" + (tip === i ? " on" : "");
          return (
            <g key={i} className="bars-slot" onMouseEnter={() => setHover(i)}>
              <rect className="bars-hit" x={CHART.left + i * l.slot} y={0} width={l.slot} height={CHART.base} />
              {b.height > 0 && (
                <>
                  <rect className={cls} x={b.x} y={CHART.base - b.height} width={l.width} height={b.height} rx={b.radius} />
                  <rect className={cls} x={b.x} y={CHART.base - b.foot} width={l.width} height={b.foot} />
                </>
              )}
              {i % l.step === 0 && (
                <text className="bars-axis" x={b.centre} y={CHART.labelY} textAnchor="middle">
                  {bars[i].label}
                </text>
              )}
            </g>
          );
        })}
      </svg>
      {tip !== null && (
        <div className="bars-tip" style={{ left: (100 * l.bars[tip].centre) / CHART.width + "%" }}>
          <b>{bars[tip].label}</b> · {euro(bars[tip].value)}
        </div>
      )}
    </div>
  );
}
