#!/usr/bin/python3
"""Huge-template benchmark: `marbek export` with a template whose sheet is near the size cap.

Some templates are small on disk and huge inside: a "Template" sheet with hundreds of thousands
of formatted, empty rows packs into a few megabytes but unpacks to hundreds. This script takes
the built-in basic template, pads its "Template" sheet with such rows until the package holds
about --mib MiB unpacked (256 MiB is the cap marbek accepts), installs it in a fresh working
folder and runs `marbek export` on a few products there, under an address-space limit of
--cap-mib (default 1024) and with /usr/bin/time. It prints the sheet's size, the wall time, the
peak memory and whether the export stayed within the limit and wrote every product.

  bench/huge_template.py [--build build] [--mib 250] [--cap-mib 1024] [--keep]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHEET = "xl/worksheets/sheet2.xml"  # the basic template's "Template" sheet
COLUMNS = 40


def padding_row(n):
    cells = "".join(f'<c r="{letters(c)}{n}" s="1"/>' for c in range(1, COLUMNS + 1))
    return f'<row r="{n}" spans="1:{COLUMNS}" s="1" customFormat="1">{cells}</row>'


def letters(col):
    s = ""
    while col:
        col, rem = divmod(col - 1, 26)
        s = chr(ord("A") + rem) + s
    return s


def huge_template(target_mib, out):
    with zipfile.ZipFile(ROOT / "assets/templates/basic.xlsx") as src:
        parts = {name: src.read(name) for name in src.namelist()}
    sheet = parts[SHEET].decode()
    last = max(int(r) for r in re.findall(r'<row r="(\d+)"', sheet))
    others = sum(len(v) for k, v in parts.items() if k != SHEET)
    budget = target_mib * 2**20 - others - len(sheet)
    rows = []
    size = 0
    n = last + 1
    while size < budget and n <= 1048576:
        row = padding_row(n)
        if size + len(row) > budget:
            break
        rows.append(row)
        size += len(row)
        n += 1
    padded = sheet.replace("</sheetData>", "".join(rows) + "</sheetData>", 1)
    padded = re.sub(r'<dimension ref="[^"]*"/>', f'<dimension ref="A1:{letters(COLUMNS)}{n - 1}"/>', padded, 1)
    parts[SHEET] = padded.encode()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name, data in parts.items():
            dst.writestr(name, data)
    return len(parts[SHEET]), sum(len(v) for v in parts.values()), n - last - 1


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default="build", help="build folder holding marbek (default build)")
    p.add_argument("--mib", type=int, default=250, help="unpacked size of the template in MiB (default 250)")
    p.add_argument("--cap-mib", type=int, default=1024, help="address-space limit for marbek in MiB (default 1024)")
    p.add_argument("--keep", action="store_true", help="keep the working folder and print its path")
    args = p.parse_args()
    marbek = (ROOT / args.build / "marbek").resolve()
    if not marbek.exists():
        sys.exit(f"{marbek} not built (make build)")

    work = Path(tempfile.mkdtemp(prefix="marbek-huge-template-"))
    try:
        (work / "data/template").mkdir(parents=True)
        tpl = work / "data/template/basic.xlsx"
        sheet_bytes, package_bytes, padding = huge_template(args.mib, tpl)
        (work / "config.yaml").write_text("")
        products = ["asin,amazon_price_jpy,weight_g,shopee_product_name,category_id"]
        products += [f"B0HUGE{i:04d},{500 + i},{100 + i},Product {i},100001" for i in range(20)]
        (work / "products.csv").write_text("\n".join(products) + "\n")

        cap = args.cap_mib * 2**20
        cmd = ["/usr/bin/time", "-f", "%M %e", "prlimit", f"--as={cap}", str(marbek), "export", "-i", "products.csv"]
        start = time.monotonic()
        r = subprocess.run(cmd, cwd=work, capture_output=True, text=True, timeout=900)
        wall = time.monotonic() - start
        peak_kib, _ = r.stderr.strip().splitlines()[-1].split()
        saved = re.search(r"Mass upload Excel saved: (\S+) \((\d+) products, template: basic\)", r.stdout)

        print(f"template: {tpl.stat().st_size / 2**20:.1f} MiB packed, {package_bytes / 2**20:.1f} MiB unpacked; "
              f"sheet {sheet_bytes / 2**20:.1f} MiB with {padding:,} formatted empty rows")
        print(f"export of 20 products under a {args.cap_mib} MiB address-space limit: status {r.returncode}, "
              f"{wall:.2f} s, peak memory {int(peak_kib) / 1024:.0f} MiB")
        ok = r.returncode == 0 and saved is not None and saved.group(2) == "20"
        print("result: " + ("every product written" if ok else "FAILED"))
        if not ok:
            print(r.stdout[-2000:])
            print(r.stderr[-2000:])
        return 0 if ok else 1
    finally:
        if args.keep:
            print(f"working folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
