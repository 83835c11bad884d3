// The transaction kinds as the dialog offers them: their order, labels, descriptions, groups
// (the kinds a stored transaction may change to; the core refuses any other change) and fields.
export const TRADE_KINDS = ["Compra", "Venta"] as const;
export const CASH_KINDS = ["Ingreso", "Reintegro"] as const;
export const TRANSFER_KINDS = ["Traspaso salida", "Traspaso entrada"];
export const OFFERED_KINDS = ["Compra", "Venta", "Dividendo", "Reinversión", "Split", "Devolución capital", "Interés"];

export type Entry = "trade" | "reinvest" | "dividend" | "split" | "amount";

export function entryOf(kind: string): Entry {
  if (kind === "Compra" || kind === "Venta") return "trade";
  if (kind === "Reinversión") return "reinvest";
  if (kind === "Dividendo" || kind === "Interés") return "dividend";
  if (kind === "Split") return "split";
  return "amount";
}

export function kindLabel(kind: string): string {
  return kind === "Devolución capital" ? "Devolución" : kind;
}

export const KIND_DESCRIPTIONS: Record<string, string> = {
  Compra: "Compras acciones o participaciones: pagas dinero y aumentas tu posición.",
  Venta: "Vendes parte o toda tu posición: recibes dinero y reduces el nº de acciones.",
  Reinversión: "Usas un dividendo (u otro ingreso) para comprar más acciones del mismo activo.",
  Dividendo: "Cobras en efectivo el reparto de beneficios del activo. No cambia tu nº de acciones.",
  Interés: "Cobras intereses en efectivo (p. ej. de un bono o depósito). No cambia tu nº de acciones.",
  "Devolución capital": "El activo te devuelve parte del dinero que invertiste, no es un beneficio.",
  Split: "La empresa divide cada acción en varias. Tienes más acciones, pero el valor total no cambia.",
  Ingreso: "Metes dinero en la cartera. Se queda como saldo hasta que compres algo con él.",
  Reintegro: "Sacas dinero de la cartera y vuelve a tu bolsillo. Baja el saldo, no tus posiciones.",
};

const GROUPS = [["Compra", "Venta", "Reinversión"], ["Dividendo", "Interés"], ["Ingreso", "Reintegro"]];
export function kindGroup(kind: string): string[] {
  return GROUPS.find((g) => g.includes(kind)) ?? [kind];
}

export const METALS = [
  { ticker: "XAUEUR", name: "Oro físico", letter: "Au", color: "#9D5D00" },
  { ticker: "XAGEUR", name: "Plata física", letter: "Ag", color: "#7A8699" },
];
