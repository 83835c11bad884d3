// Table column order kept in the user setting "colOrder:<id>": the stored permutation when it is
// one, headers dragged onto each other to reorder, each change saved at once.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { api } from "../api/client";
import { moveColumn, readColOrder } from "./navigation";
import { usePrefs } from "./Prefs";

export function useColOrder(tableId: string, columns: number, fixLast = false) {
  const [order, setOrder] = useState(() => readColOrder(null, columns));
  useEffect(() => {
    let live = true;
    api
      .getSetting<number[]>(`colOrder:${tableId}`)
      .then((v) => live && setOrder(readColOrder(v, columns)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [tableId, columns]);
  const move = useCallback(
    (from: number, to: number) => {
      setOrder((current) => {
        const next = moveColumn(current, from, to, fixLast);
        if (next !== current) api.putSetting(`colOrder:${tableId}`, next).catch(() => undefined);
        return next;
      });
    },
    [tableId, fixLast],
  );
  return { order, move };
}

// A header cell that can be dragged onto another; `position` is its place in the current order.
export function DraggableHeader({ position, onMove, children, fixed }: { position: number; onMove: (from: number, to: number) => void; children: ReactNode; fixed?: boolean }) {
  const { t } = usePrefs();
  return (
    <th
      draggable={!fixed}
      title={fixed ? undefined : t("Arrastra para cambiar el orden de las columnas")}
      onDragStart={(e) => e.dataTransfer.setData("text/x-col", String(position))}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        const from = Number(e.dataTransfer.getData("text/x-col"));
        if (Number.isInteger(from)) onMove(from, position);
      }}
    >
      {children}
    </th>
  );
}
