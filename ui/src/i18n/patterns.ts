// English for texts the core builds at run time (lot warnings, tax-rule texts, missing rates,
// unknown asset types). Each rule matches the whole text; the first match wins.

export interface PatternRule {
  pattern: RegExp;
  english: (...parts: string[]) => string;
}

export const patternRules: PatternRule[] = [
  {
    pattern: /^Traspaso de (.+) uds el (.+) con solo (.+) en lotes; histórico incompleto\.$/,
    english: (qty, date, matched) => `Transfer of ${qty} units on ${date} with only ${matched} in lots; incomplete history.`,
  },
  {
    pattern: /^Venta de (.+) uds el (.+) con solo (.+) en lotes; histórico incompleto\.$/,
    english: (qty, date, matched) => `Sale of ${qty} units on ${date} with only ${matched} in lots; incomplete history.`,
  },
  {
    pattern: /^(Venta|Traspaso) de (.+) uds el (.+) con solo (.+) en el pool; histórico incompleto\.$/,
    english: (kind, qty, date, pool) =>
      `${kind === "Venta" ? "Sale" : "Transfer"} of ${qty} units on ${date} with only ${pool} in the pool; incomplete history.`,
  },
  {
    pattern: /^Traspaso del (.+): falta la pata de salida, así que no se sabe qué coste heredan las (.+) participaciones recibidas\.$/,
    english: (date, qty) =>
      `Transfer of ${date}: the outgoing leg is missing, so the cost inherited by the ${qty} units received is unknown.`,
  },
  {
    pattern: /^Traspaso del (.+) entre carteras de distinto titular: [\s\S]+$/,
    english: (date) =>
      `Transfer of ${date} between wallets of different holders: that is not a transfer but a transmission. ` +
      "It inherits neither cost nor age and has been treated as a delivery at market value. Review it by hand: in Spain " +
      "the receiver pays Inheritance and Gift Tax and the giver has a capital gain in income tax — but a LOSS cannot be " +
      "counted (art. 33.5.c LIRPF) and here it is being subtracted.",
  },
  {
    pattern: /^Faltan tipos de cambio históricos de (.+): esos importes NO se han convertido a (.+)\. Pulsa "Actualizar precios" para descargar la serie\.$/,
    english: (currencies, currency) =>
      `Historical exchange rates for ${currencies} are missing: those amounts have NOT been converted to ${currency}. ` +
      'Press "Update prices" to download the series.',
  },
  {
    pattern: /^Regla de los (\d+) meses \(norma antiaplicación\):$/,
    english: (m) => `${m}-month rule (anti-avoidance rule):`,
  },
  {
    pattern: /^Regla (\d+) meses$/,
    english: (m) => `${m}-month rule`,
  },
  {
    pattern: /^si vendes con pérdida y compras el mismo valor \(u homogéneo\) en los (\d+) meses anteriores o posteriores, la pérdida no se puede computar hasta que vendas definitivamente\. Tras vender, espera (\d+) meses antes de recomprar\.$/,
    english: (m, m2) =>
      `if you sell at a loss and buy the same security (or an equivalent one) in the ${m} months before or after, ` +
      `the loss cannot be counted until you sell for good. After selling, wait ${m2} months before buying back.`,
  },
  {
    pattern: /^Tipo de activo desconocido: (.+)$/,
    english: (type) => `Unknown asset type: ${type}`,
  },
];

// The English of the first rule that matches the whole text, or null.
export function applyPatterns(text: string): string | null {
  for (const rule of patternRules) {
    const m = rule.pattern.exec(text);
    if (m) return rule.english(...m.slice(1));
  }
  return null;
}
