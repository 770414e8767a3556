// The head cell of a list's tick column: ticks or unticks every row drawn.
export function SelectAllCell(props: { checked: boolean; onChange: () => void }) {
  return (
    <th className="ck">
      <input type="checkbox" aria-label="Tout sélectionner" checked={props.checked} onChange={props.onChange} />
    </th>
  );
}
