import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { localiseMonths } from "../api/client";
import { applyPatterns, patternRules } from "./patterns";
import { translations } from "./table";
import { english, resolveLang, t } from "./t";

describe("translation", () => {
  it("looks texts up in English and leaves Spanish alone", () => {
    expect(t("Actualizar precios", undefined, "en")).toBe("Update prices");
    expect(t("Actualizar precios", undefined, "es")).toBe("Actualizar precios");
  });
  it("an untranslated text that matches no pattern stays Spanish in English mode", () => {
    expect(t("Texto que nadie tradujo", undefined, "en")).toBe("Texto que nadie tradujo");
  });
  it("translates with the placeholder in place, then fills it", () => {
    expect(t("Actualizado hace {m} min", { m: 5 }, "en")).toBe("Updated 5 min ago");
    expect(t("Actualizado hace {m} min", { m: 5 }, "es")).toBe("Actualizado hace 5 min");
  });
  it("table entries win over patterns", () => {
    expect(english("Venta")).toBe("Sale");
  });
  it.each([
    ["a placeholder at the end", "Se requiere currency", "currency is required"],
    ["a placeholder at the start", "lockedUntil debe ser una fecha AAAA-MM-DD", "lockedUntil must be a YYYY-MM-DD date"],
    ["an exact entry wins over the template", "Se requiere activo", "An asset is required"],
    ["the piece keeps its own characters", "Tipo de transacción desconocido: (a+b)*", "Unknown transaction kind: (a+b)*"],
    ["an empty piece matches nothing", "Se requiere ", "Se requiere "],
    ["the template matches the whole text only", "Ahora Se requiere x", "Ahora Se requiere x"],
  ])("a text the core builds is read against the table's templates: %s", (_name, spanish, expected) => {
    expect(english(spanish)).toBe(expected);
  });

  it("has an English entry for every text the screens pass to t()", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const f of readdirSync(dir)) {
        const p = join(dir, f);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(f) && !f.endsWith(".test.ts")) files.push(p);
      }
    };
    walk(root);
    const texts = new Set<string>();
    for (const f of files) {
      const src = readFileSync(f, "utf8");
      for (const m of src.matchAll(/\bt\(\s*"([^"]+)"/g)) texts.add(m[1]!);
      for (const m of src.matchAll(/\b(?:title|what|how)="([^"]+)"/g)) texts.add(m[1]!);
    }
    const missing = [...texts].filter((s) => translations[s] === undefined && applyPatterns(s) === null);
    expect(texts.size).toBeGreaterThan(60);
    expect(missing).toEqual([]);
  });
});

describe("pattern rules", () => {
  it("there are ten, tried in order", () => {
    expect(patternRules).toHaveLength(10);
  });
  it.each([
    ["transfer lots", "Traspaso de 5 uds el 2024-01-02 con solo 3,0000 en lotes; histórico incompleto.", "Transfer of 5 units on 2024-01-02 with only 3,0000 in lots; incomplete history."],
    ["sale lots", "Venta de 5 uds el 2024-01-02 con solo 3,0000 en lotes; histórico incompleto.", "Sale of 5 units on 2024-01-02 with only 3,0000 in lots; incomplete history."],
    ["sale pool", "Venta de 5 uds el 2024-01-02 con solo 1,5000 en el pool; histórico incompleto.", "Sale of 5 units on 2024-01-02 with only 1,5000 in the pool; incomplete history."],
    ["missing outgoing leg", "Traspaso del 2024-02-01: falta la pata de salida, así que no se sabe qué coste heredan las 10 participaciones recibidas.", "Transfer of 2024-02-01: the outgoing leg is missing, so the cost inherited by the 10 units received is unknown."],
    ["missing rates", 'Faltan tipos de cambio históricos de USD, GBP: esos importes NO se han convertido a EUR. Pulsa "Actualizar precios" para descargar la serie.', 'Historical exchange rates for USD, GBP are missing: those amounts have NOT been converted to EUR. Press "Update prices" to download the series.'],
    ["rule title", "Regla de los 2 meses (norma antiaplicación):", "2-month rule (anti-avoidance rule):"],
    ["rule column", "Regla 2 meses", "2-month rule"],
    ["unknown asset type", "Tipo de activo desconocido: bono", "Unknown asset type: bono"],
  ])("%s", (_name, spanish, expected) => {
    expect(english(spanish)).toBe(expected);
  });
  it("the holders warning and the rule sentence keep their captured parts", () => {
    expect(english("Traspaso del 2024-05-05 entre carteras de distinto titular: eso no es un traspaso, es una transmisión. No hereda coste.")).toMatch(/^Transfer of 2024-05-05 between wallets of different holders/);
    expect(english("si vendes con pérdida y compras el mismo valor (u homogéneo) en los 2 meses anteriores o posteriores, la pérdida no se puede computar hasta que vendas definitivamente. Tras vender, espera 2 meses antes de recomprar.")).toMatch(/in the 2 months before or after.*wait 2 months/);
  });
  it("a pattern must match the whole text", () => {
    expect(applyPatterns("Nota: Regla 2 meses")).toBeNull();
  });
});

describe("language and month labels", () => {
  it.each([
    ["stored choice wins", "es", "en-GB", "es"],
    ["system English", null, "en-GB", "en"],
    ["system other", null, "fr-FR", "es"],
    ["unreadable stored value follows the system", "de", "EN-us", "en"],
  ] as const)("%s", (_name, stored, system, expected) => {
    expect(resolveLang(stored, system)).toBe(expected);
  });
  it("replaces ym labels and m/y/mo names at any depth", () => {
    const body = { a: [{ ym: "2024-03", label: "mar 24", value: 1 }], b: { priceMonths: [{ m: "dic", y: 2023, mo: 12 }] }, c: { ym: "bad", label: "x" } };
    localiseMonths(body);
    expect(body.a[0]!.label).toBe("Mar");
    expect(body.b.priceMonths[0]!.m).toBe("Dec");
    expect(body.c.label).toBe("x");
  });
});
