// The catalog's context menus: rows, cell range and columns, each over a veil that closes it.
import { useRef, type CSSProperties, type ReactNode } from "react";
import { useMenu } from "../../ui/useEscape";
import { columnTitle, type LayoutEntry } from "./columns";

export interface MenuItem {
  label: string;
  hint?: string;
  disabled?: boolean;
  title?: string;
  demo?: string;
  className?: string;
  onPick?: () => void;
  sub?: MenuItem[];
}

export type MenuEntry = MenuItem | "sep";

/** Where a menu of that size opens at the pointer, kept inside the window. */
export function placeMenu(x: number, y: number, spanX: number, spanY: number) {
  return {
    left: Math.max(8, Math.min(x, window.innerWidth - spanX)),
    top: Math.max(8, Math.min(y, window.innerHeight - spanY)),
  };
}

export function Veil({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  return (
    <>
      <div
        className="menu-veil"
        onClick={onClose}
        onContextMenu={(e) => {
          e.preventDefault();
          onClose();
        }}
      />
      {children}
    </>
  );
}

/** A menu's list: takes the focus when it opens and answers the menu keys. */
export function MenuList(p: { className?: string; style?: CSSProperties; label?: string; onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const keys = useMenu(box, p.onClose);
  return (
    <div ref={box} className={"cm" + (p.className ? " " + p.className : "")} role="menu" aria-label={p.label} style={p.style} onKeyDown={keys}>
      {p.children}
    </div>
  );
}

function Item({ item, close }: { item: MenuItem; close: () => void }) {
  const cls = "mi" + (item.sub ? " hot" : "") + (item.className ? " " + item.className : "");
  if (item.sub)
    return (
      <div role="menuitem" aria-haspopup="menu" tabIndex={0} className={cls}>
        {item.label}
        {item.hint !== undefined && <span className="sk">{item.hint}</span>}
        <div className="cm sub" role="menu">
          {item.sub.map((s) => (
            <Item key={s.label} item={s} close={close} />
          ))}
        </div>
      </div>
    );
  return (
    <button
      role="menuitem"
      className={cls}
      disabled={item.disabled}
      title={item.title}
      data-demo={item.demo}
      onClick={(e) => {
        e.stopPropagation();
        close();
        item.onPick?.();
      }}
    >
      {item.label}
      {item.hint !== undefined && <span className="sk">{item.hint}</span>}
    </button>
  );
}

export function ContextMenu(p: {
  at: { left: number; top: number };
  head: string;
  entries: MenuEntry[];
  onClose: () => void;
}) {
  return (
    <Veil onClose={p.onClose}>
      <MenuList style={{ left: p.at.left, top: p.at.top }} label={p.head} onClose={p.onClose}>
        <div className="cm-head">{p.head}</div>
        {p.entries.map((e, i) =>
          e === "sep" ? <div className="sep" key={"sep" + i} /> : <Item key={e.label} item={e} close={p.onClose} />,
        )}
      </MenuList>
    </Veil>
  );
}

export function ColumnMenu(p: {
  at: { left: number; top: number };
  layout: LayoutEntry[];
  onToggle: (id: string) => void;
  onReset: () => void;
  onClose: () => void;
}) {
  return (
    <Veil onClose={p.onClose}>
      <MenuList style={{ left: p.at.left, top: p.at.top, width: 240 }} label="Colonnes affichées" onClose={p.onClose}>
        <div className="cm-head">Colonnes affichées · glisser un en-tête pour déplacer</div>
        {p.layout.map((e) => (
          <button
            key={e.id}
            role="menuitemcheckbox"
            aria-checked={!e.hidden}
            className="mi"
            onClick={() => p.onToggle(e.id)}
          >
            <input type="checkbox" readOnly checked={!e.hidden} tabIndex={-1} aria-hidden="true" />
            {columnTitle(e.id)}
          </button>
        ))}
        <div className="sep" />
        <button
          role="menuitem"
          className="mi"
          onClick={() => {
            p.onClose();
            p.onReset();
          }}
        >
          Disposition par défaut
        </button>
      </MenuList>
    </Veil>
  );
}
