import { describe, expect, it } from "vitest";
import type { TypeLabels } from "../api/types";
import { logoMap, typeView } from "./assetInfo";

const labels: TypeLabels = {
  types: [{ id: "stock", label: "Acción", icon: "barchart", color: "#0078D4" }],
  unclassified: { label: "Sin clasificar", color: "var(--text-secondary)" },
  unknownIcon: "tag",
};

describe("asset types on screen", () => {
  it.each([
    ["a known type draws its own entry", "stock", { id: "stock", label: "Acción", icon: "barchart", color: "#0078D4" }],
    ["no type is unclassified in the secondary colour", null, { id: "", label: "Sin clasificar", icon: "", color: "var(--text-secondary)" }],
    ["an identifier outside the vocabulary shows verbatim with the unknown icon", "warrant", { id: "warrant", label: "warrant", icon: "tag", color: "var(--text-secondary)" }],
  ])("%s", (_, id, expected) => {
    expect(typeView(labels, id)).toEqual(expected);
  });
});

describe("logo cache", () => {
  it("keys the images by upper-cased ticker as data: addresses", () => {
    const map = logoMap([{ ticker: "san.mc", contentType: "image/png", base64: "iVBO" }]);
    expect(map.get("SAN.MC")).toBe("data:image/png;base64,iVBO");
    expect(map.size).toBe(1);
  });
});
