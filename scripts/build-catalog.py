#!/usr/bin/env python3
"""Builds the shipped instrument catalogue, data/instruments.json.gz, from the instrument facts of
two open data sets (FinanceDatabase and pytickersymbols, both MIT-licensed).

    python3 scripts/build-catalog.py [SOURCE_FOLDER] [--built YYYY-MM-DD]

SOURCE_FOLDER defaults to ../shared/data/instruments next to the checkout. The output is
deterministic: the same sources and built date give the same bytes (gzip without a time stamp).

Rows are [symbol, name, letter, sector-or-category, exchange] plus the logo domain when known.
Equities ("E") carry one of the eleven sector keys, funds ("F" exchange-traded, "M" mutual) their
English category. Delisted rows, rows without a name or symbol and crypto pairs are left out.
Order: the listings of index constituents first, then equities, exchange-traded funds and
mutual funds, each group by symbol; a symbol appears once (the first group that has it wins,
enriched with the facts of the later sources).
"""
import argparse
import csv
import gzip
import io
import json
import os
import re
import shutil
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_SOURCE = os.path.normpath(os.path.join(ROOT, "..", "..", "shared", "data", "instruments"))
DEFAULT_BUILT = "2026-12-21"

# GICS sector names (FinanceDatabase) → the catalogue's sector keys.
GICS_SECTORS = {
    "Information Technology": "technology",
    "Financials": "financial_services",
    "Health Care": "healthcare",
    "Consumer Discretionary": "consumer_cyclical",
    "Consumer Staples": "consumer_defensive",
    "Industrials": "industrials",
    "Communication Services": "communication_services",
    "Energy": "energy",
    "Materials": "basic_materials",
    "Utilities": "utilities",
    "Real Estate": "realestate",
}
# Economic-sector names of pytickersymbols' industry lists → the same keys.
ECONOMIC_SECTORS = {
    "Technology": "technology",
    "Financials": "financial_services",
    "Healthcare": "healthcare",
    "Consumer Cyclicals": "consumer_cyclical",
    "Consumer Non-Cyclicals": "consumer_defensive",
    "Industrials": "industrials",
    "Telecommunications Services": "communication_services",
    "Telecommunication Services": "communication_services",
    "Energy": "energy",
    "Basic Materials": "basic_materials",
    "Utilities": "utilities",
    "Real Estate": "realestate",
}
# Exchange prefixes of pytickersymbols' Google codes → the source's exchange codes; a listing
# whose prefix is not here takes the exchange most rows with its Yahoo suffix carry.
GOOGLE_EXCHANGES = {"NASDAQ": "NMS", "NYSE": "NYQ", "OTCMKTS": "PNK", "FRA": "FRA", "LON": "LSE", "BME": "MCE",
                    "AMS": "AMS", "STO": "STO", "MCX": "MCX"}

SYMBOL_RE = re.compile(r"^[A-Za-z0-9^][A-Za-z0-9.\-=^&]*$")


def clean(text):
    return " ".join((text or "").split())


def domain_of(website):
    """The issuer's web domain: scheme, "www." and any path stripped, lower case."""
    site = clean(website).lower()
    if not site:
        return ""
    site = re.sub(r"^[a-z]+://", "", site)
    site = site.split("/")[0].split("?")[0].split("#")[0].split(":")[0]
    if site.startswith("www."):
        site = site[4:]
    return site if "." in site and re.fullmatch(r"[a-z0-9.\-]+", site) else ""


def read_tsv(folder, name):
    with gzip.open(os.path.join(folder, name), "rt", encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def words(name):
    return set(w for w in re.split(r"[^a-z0-9]+", name.lower()) if len(w) >= 3)


def isin_facts(company_name, listings):
    """The sector and domain most of the same-ISIN listings agree on, counting only listings whose
    name shares a word with the company's (some source rows carry another company's ISIN)."""
    mine = words(company_name)
    sectors, domains = {}, {}
    for name, sector, domain in listings:
        if not mine & words(name):
            continue
        if sector:
            sectors[sector] = sectors.get(sector, 0) + 1
        if domain:
            domains[domain] = domains.get(domain, 0) + 1
    best = lambda counts: sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[0][0] if counts else ""
    return best(sectors), best(domains)


def usable(symbol, name):
    return bool(symbol) and bool(name) and SYMBOL_RE.match(symbol) is not None


def suffix_exchanges(equities):
    """For each Yahoo suffix, the exchange code most of the FinanceDatabase rows with it carry."""
    counts = {}
    for r in equities:
        sym, ex = r["symbol"], r["exchange"]
        if "." in sym and ex:
            suffix = sym.rsplit(".", 1)[1]
            counts.setdefault(suffix, {}).setdefault(ex, 0)
            counts[suffix][ex] += 1
    return {s: sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[0][0] for s, c in counts.items()}


def build(folder, built):
    equities = read_tsv(folder, "financedatabase-equities.tsv.gz")
    etfs = read_tsv(folder, "financedatabase-etfs.tsv.gz")
    funds = read_tsv(folder, "financedatabase-funds.tsv.gz")
    with gzip.open(os.path.join(folder, "pytickersymbols-stocks.yaml.gz"), "rt", encoding="utf-8") as f:
        constituents = yaml.safe_load(f)["companies"]

    by_isin = {}  # equity facts by ISIN, for constituent listings missing from FinanceDatabase
    equity_rows = {}
    for r in equities:
        sym, name = clean(r["symbol"]), clean(r["name"])
        if r["delisted"].strip().lower() == "true" or not usable(sym, name):
            continue
        row = [sym, name, "E", GICS_SECTORS.get(clean(r["sector"]), ""), clean(r["exchange"])]
        dom = domain_of(r["website"])
        if dom:
            row.append(dom)
        equity_rows.setdefault(sym, row)
        isin = clean(r["isin"]).upper()
        if isin:
            by_isin.setdefault(isin, []).append((name, row[3], dom))

    def fund_rows(rows, letter):
        out = {}
        for r in rows:
            sym, name = clean(r["symbol"]), clean(r["name"])
            if not usable(sym, name):
                continue
            category = clean(r["category"]) or clean(r["category_group"])
            out.setdefault(sym, [sym, name, letter, category, clean(r["exchange"])])
        return out

    etf_rows = fund_rows(etfs, "F")
    mutual_rows = fund_rows(funds, "M")

    suffixes = suffix_exchanges(equities)
    listed = {}
    for company in constituents:
        name = clean(company.get("name"))
        sector = ""
        for industry in company.get("industries") or []:
            if industry in ECONOMIC_SECTORS:
                sector = ECONOMIC_SECTORS[industry]
                break
        matches = []
        for isin in company.get("isins") or []:
            matches += by_isin.get(clean(isin).upper(), [])
        names = " ".join([name] + [clean(a) for a in company.get("akas") or []])
        isin_sector, domain = isin_facts(names, matches)
        sector = isin_sector or sector
        for listing in company.get("symbols") or []:
            sym = clean(listing.get("yahoo"))
            if not usable(sym, name) or sym in listed:
                continue
            exchange = GOOGLE_EXCHANGES.get(clean(listing.get("google")).split(":")[0], "")
            if not exchange and "." in sym:
                exchange = suffixes.get(sym.rsplit(".", 1)[1], "")
            known = equity_rows.get(sym) or etf_rows.get(sym) or mutual_rows.get(sym)
            if known:
                listed[sym] = known[:4] + [exchange or known[4]] + known[5:]
                continue
            row = [sym, name, "E", sector, exchange]
            if domain:
                row.append(domain)
            listed[sym] = row

    rows, seen = [], set()
    for group in (listed, equity_rows, etf_rows, mutual_rows):
        for sym in sorted(group):
            if sym not in seen:
                seen.add(sym)
                rows.append(group[sym])
    return {"built": built, "rows": rows}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", nargs="?", default=DEFAULT_SOURCE)
    parser.add_argument("--built", default=DEFAULT_BUILT)
    parser.add_argument("--out", default=os.path.join(ROOT, "data", "instruments.json.gz"))
    args = parser.parse_args()
    catalogue = build(args.source, args.built)
    text = json.dumps(catalogue, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
        gz.write(text)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(buf.getvalue())
    os.replace(tmp, args.out)
    out_dir = os.path.dirname(args.out)
    for licence in ("LICENSE.financedatabase", "LICENSE.pytickersymbols"):
        shutil.copyfile(os.path.join(args.source, licence), os.path.join(out_dir, licence))
    letters = {}
    for r in catalogue["rows"]:
        letters[r[2]] = letters.get(r[2], 0) + 1
    print(f"{args.out}: {len(catalogue['rows'])} rows {letters}", file=sys.stderr)


if __name__ == "__main__":
    main()
