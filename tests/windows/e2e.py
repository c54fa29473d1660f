#!/usr/bin/python3
"""marbek.exe end to end under Wine, beside the Linux build: the same commands in the same
kind of working directory (a path with blanks and Japanese names) must print the same lines
and write the same files, workbooks compared cell for cell as openpyxl reads them. Then
`update` refuses an archive its signature does not cover and replaces a running release build
over HTTPS.

    tests/windows/e2e.py WINDOWS_TEST_BUILD LINUX_MARBEK
"""

import base64
import hashlib
import http.server
import io
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
RATES = {"result": "success", "base_code": "JPY", "rates": {"JPY": 1, "SGD": 0.0091, "VND": 171.5, "MYR": 0.031}}
PRODUCTS = ("asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
            "B0EXAMPLE1,1980,120,Organic Uji Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks,100645\n"
            "B0EXAMPLE2,1480,90,\"Sunscreen Milk SPF 50 g, 60ml x 2\",美容・健康\n"
            "B0EXAMPLE3,3200,450,【公式】 抹茶 Cookies Gift Box 12 pcs,食品\n"
            "B0EXAMPLE4,2500,300,Imabari Hand Towel Set (3 pcs),Home\n")
FAILURES = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        FAILURES.append(what)


class Service(http.server.BaseHTTPRequestHandler):
    """The exchange-rate service and the update service, by path."""
    routes = {}

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        status, body, kind = self.routes.get(self.path, (404, b"not found", "text/plain"))
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer


def serve(tls):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_dir = os.path.join(ROOT, "tests", "fixtures", "tls")
        ctx.load_cert_chain(os.path.join(tls_dir, "cert.pem"), os.path.join(tls_dir, "key.pem"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Schannel (curl 7.88) matches a server against the DNS names of its certificate only, so
    # the HTTPS service is addressed as localhost (the test certificate names both).
    return "%s://%s:%d" % ("https" if tls else "http", "localhost" if tls else "127.0.0.1", server.server_address[1])


def win_path(path):
    return "Z:" + path


def run(program, args, cwd, stdin="", env=None):
    """Runs a Linux program, or a .exe under Wine; gives (status, stdout, stderr) as text."""
    cmd = [WINE, win_path(program)] + args if program.endswith(".exe") else [program] + args
    full_env = dict(os.environ, **(env or {}))
    p = subprocess.run(cmd, cwd=cwd, input=stdin.encode(), capture_output=True, env=full_env, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def newest_run(work):
    # Runs go beside the configuration given with -c: conf/out.
    runs = sorted(os.listdir(os.path.join(work, "conf", "out")))
    return os.path.join(work, "conf", "out", runs[-1])


def normalised(text):
    """The run directory's time stamp left out, and paths compared whatever their separator."""
    text = re.sub(r"\d{14}", "<run>", text).replace("\\", "/")
    return re.sub(r"file:///\S*?/out/", "file:///<work>/out/", text)  # each build works in a folder of its own


def workbook(path):
    """What openpyxl reads from the workbook (sheets, cells, styles, widths, validations)."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests", "fixtures", "xlsx", "dump_workbook.py"),
                          path], capture_output=True, check=True)
    return json.loads(out.stdout)


def same_files(name, linux_dir, windows_dir, rel):
    a, b = os.path.join(linux_dir, rel), os.path.join(windows_dir, rel)
    if not (os.path.exists(a) and os.path.exists(b)):
        check(False, "%s: %s written by both builds (Linux: %s, Windows: %s)" % (
            name, rel, os.path.exists(a), os.path.exists(b)))
        return
    if rel.endswith(".xlsx"):
        check(workbook(a) == workbook(b), "%s: %s the same cell for cell" % (name, rel))
    else:
        # A price records when its rates were fetched: each build fetched them itself.
        fetched = re.compile(rb'"rates": *"[^"]*"')
        same = fetched.sub(b"", open(a, "rb").read()) == fetched.sub(b"", open(b, "rb").read())
        check(same, "%s: %s the same byte for byte, but for the rates' time" % (name, rel))


def differential(build, linux_marbek):
    rates = serve(tls=False)
    Service.routes["/v6/latest/JPY"] = (200, json.dumps(RATES).encode(), "application/json")
    base = tempfile.mkdtemp(prefix="marbek-win-e2e-")
    works = {}
    for side in ("linux", "windows"):
        work = os.path.join(base, side, "作業 フォルダ")
        os.makedirs(os.path.join(work, "conf", "data"))
        shutil.copy(os.path.join(ROOT, "examples", "data", "category_all.json"), os.path.join(work, "conf", "data"))
        shutil.copy(os.path.join(ROOT, "examples", "data", "fees.yaml"), os.path.join(work, "conf", "data"))
        shutil.copy(os.path.join(ROOT, "examples", "research.csv"), os.path.join(work, "リサーチ データ.csv"))
        with open(os.path.join(work, "商品 リスト.csv"), "w", encoding="utf-8") as f:
            f.write(PRODUCTS)
        with open(os.path.join(work, "conf", "config.yaml"), "w", encoding="utf-8") as f:
            f.write("exchange_rate_api_url: %s\noutput_dir: out\ndomestic_shipping: 300\n"
                    "category_map:\n  美容・健康: 100665\n  食品: 100645\n  Home: 100636\n" % rates)
        works[side] = work
    programs = {"linux": linux_marbek, "windows": os.path.join(build, "marbek.exe")}
    conf = ["-c", "conf/config.yaml"]
    steps = [
        ("version", ["version"], []),
        ("convert", ["convert", "-i", "リサーチ データ.csv"] + conf, ["intermediate/products.csv"]),
        ("title", ["title", "-i", "商品 リスト.csv"] + conf, ["intermediate/titles.json"]),
        ("price-local", ["price-local", "-i", "商品 リスト.csv"] + conf, ["intermediate/prices.json"]),
        ("export", ["export", "-i", "商品 リスト.csv"] + conf,
         ["product_list.xlsx", "mass_upload.xlsx", "mass_upload_beauty.xlsx", "mass_upload_food_beverages.xlsx"]),
    ]
    for name, args, files in steps:
        results = {}
        for side in ("linux", "windows"):
            time.sleep(1.1)  # every invocation gets a run directory of its own second
            results[side] = run(programs[side], args, works[side])
        (ls, lo, le), (ws, wo, we) = results["linux"], results["windows"]
        check(ws == 0 and ls == 0, "%s: exit status %d under Wine, %d on Linux%s" % (name, ws, ls, "" if ws == 0 else ": " + we))
        check(normalised(wo) == normalised(lo), "%s: the same standard output" % name)
        check(normalised(we) == normalised(le), "%s: the same standard error" % name)
        if wo != lo and normalised(wo) != normalised(lo):
            print("  linux:   %r\n  windows: %r" % (lo[-400:], wo[-400:]))
        if we != le and normalised(we) != normalised(le):
            print("  linux:   %r\n  windows: %r" % (le[-400:], we[-400:]))
        if name == "export":
            check(re.search(r"Mass upload Excel saved: conf\\out\\\d{14}\\mass_upload\.xlsx", wo) is not None,
                  "export: the workbook's path printed with backslashes under Windows: %r" % wo[-300:])
            check(re.search(r"Open it in your browser: file:///Z:/\S+/out/\d{14}/report\.html\n", wo) is not None,
                  "export: the report's file:// address names the drive: %r" % wo[-300:])
        for rel in files:
            same_files(name, newest_run(works["linux"]), newest_run(works["windows"]), rel)
    cache = open(os.path.join(newest_run(works["windows"]), "..", sorted(os.listdir(os.path.join(works["windows"], "conf", "out")))[-2],
                              "exchange_rates.json"), encoding="utf-8").read()
    check(re.search(r'"fetched_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)"', cache) is not None,
          "price-local: the rates cache carries the local time in RFC 3339")
    # The configuration named by a full Windows path, from another folder: the fee file and the
    # category names beside it are found there, not in the current folder.
    elsewhere = os.path.join(base, "elsewhere")
    os.makedirs(elsewhere)
    config = win_path(os.path.join(works["windows"], "conf", "config.yaml")).replace("/", "\\")
    products = win_path(os.path.join(works["windows"], "商品 リスト.csv")).replace("/", "\\")
    status, out, err = run(programs["windows"], ["price-local", "-i", products, "-c", config], elsewhere)
    check(status == 0, "price-local with C:\\-style paths from another folder: exit status %d: %s" % (status, err[-300:]))
    check(os.path.exists(os.path.join(newest_run(works["windows"]), "intermediate", "prices.json")),
          "price-local with C:\\-style paths: prices saved in the output folder beside the configuration")
    # Regression: an absolute --fees was taken relative to the configuration's folder.
    fees = win_path(os.path.join(works["windows"], "conf", "data", "fees.yaml")).replace("/", "\\")
    time.sleep(1.1)
    status, out, err = run(programs["windows"], ["price-local", "-i", products, "-c", config, "--fees", fees], elsewhere)
    check(status == 0 and "SG" in out, "price-local with an absolute Z:\\ fee file: exit status %d: %s" % (status, err[-300:]))
    # Command Prompt leaves "*.xlsx" to the program, which expands it itself.
    downloads = os.path.join(elsewhere, "Downloads")
    os.makedirs(downloads)
    for kind in ("basic", "beauty"):
        shutil.copy(os.path.join(ROOT, "assets", "templates", kind + ".xlsx"), downloads)
    status, out, err = run(programs["windows"], ["templates", "--install", "Downloads\\*.xlsx"], elsewhere)
    check(status == 0 and out.count("Installed ") == 2, "templates --install Downloads\\*.xlsx: exit status %d: %s%s" % (
        status, out[-300:], err[-300:]))
    status, out, err = run(programs["windows"], ["templates", "--install", "Downloads\\*.zip"], elsewhere)
    check(status == 1 and "no file matches Downloads\\*.zip" in err, "a pattern matching nothing is named: %s" % err[-300:])
    shutil.rmtree(base)


def signature(data, version):
    """Base64 of the Ed25519 signature, made as the release script makes it with the test key, over
    the manifest naming the version, the Windows target and the SHA-256 of data."""
    manifest = "marbek-update 1\nversion %s\ntarget windows-amd64\nsha256 %s\n" % (version, hashlib.sha256(data).hexdigest())
    with tempfile.NamedTemporaryFile() as f:
        f.write(manifest.encode())
        f.flush()
        raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                              os.path.join(ROOT, "tests", "update", "test_only_update_key.pem"), "-in", f.name],
                             capture_output=True, check=True).stdout
    return base64.b64encode(raw).decode()


def update(build):
    """A running release build (1.9.0) refuses an archive that is not the one signed, then replaces
    itself with the dev build over HTTPS."""
    service = serve(tls=True)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.write(os.path.join(build, "marbek.exe"), "marbek/marbek-windows-amd64.exe")
    signed = signature(archive.getvalue(), "2.0.0")
    Service.routes["/api/version"] = (200, b'{"version":"v2.0.0"}', "application/json")
    Service.routes["/api/update-token"] = (200, json.dumps({
        "url": service + "/dl/marbek-windows-amd64.zip", "version": "v2.0.0",
        "file": "marbek-windows-amd64.zip", "signature": signed}).encode(), "application/json")
    base = tempfile.mkdtemp(prefix="marbek-win-update-")
    folder = os.path.join(base, "プログラム フォルダ")
    os.makedirs(folder)
    program = os.path.join(folder, "marbek.exe")
    shutil.copy(os.path.join(build, "marbek_release_fixture.exe"), program)
    # Schannel verifies the server against the CA file named here, not the system store.
    env = {"MARBEK_API_URL": service + "//", "CURL_CA_BUNDLE": win_path(os.path.join(ROOT, "tests", "fixtures", "tls", "cert.pem"))}
    offer = "アップデートを確認中...\n新しいバージョン v2.0.0 があります（現在: 1.9.0）。更新しますか？(y/n): ダウンロード中..."

    Service.routes["/dl/marbek-windows-amd64.zip"] = (200, archive.getvalue() + b"\0", "application/zip")
    status, out, err = run(program, ["update"], base, stdin="y\n", env=env)
    check(status == 1 and err == offer + "Error: 更新に失敗しました: 署名が一致しません（アーカイブが改ざんされたか、"
          "別の鍵で署名されています）\n", "update: an archive other than the signed one is refused: %r" % err[-300:])
    check(open(program, "rb").read() == open(os.path.join(build, "marbek_release_fixture.exe"), "rb").read() and
          sorted(os.listdir(folder)) == ["marbek.exe"], "update: the refused archive left the program as it was")

    Service.routes["/dl/marbek-windows-amd64.zip"] = (200, archive.getvalue(), "application/zip")
    status, out, err = run(program, ["update"], base, stdin="y\n", env=env)
    check(status == 0, "update: exit status %d%s" % (status, "" if status == 0 else ": " + err))
    check(err == offer + " done\n更新完了しました。（1.9.0 → v2.0.0）\n", "update: the messages, byte for byte")
    check(open(program, "rb").read() == open(os.path.join(build, "marbek.exe"), "rb").read(),
          "update: the new build is in the program's place")
    check(os.path.exists(program + ".old"), "update: the running program was renamed to marbek.exe.old")
    status, out, err = run(program, ["version"], base)
    check(status == 0 and "dev" in out, "update: the new program runs")
    check(not os.path.exists(program + ".old"), "update: the next start removed marbek.exe.old")
    status, out, err = run(program, ["update"], base, env=env)
    check(status == 0 and err == "開発版のビルド（dev）は更新しません。リリース版をダウンロードしてください。\n",
          "update: the new (dev) build asks nothing: %r" % err)
    shutil.rmtree(base)


def interrupted_export(build):
    """Ctrl-C during export ended the program under Wine with status 0 and an empty run folder."""
    work = tempfile.mkdtemp(prefix="marbek-win-interrupt-")
    rows = ["asin,amazon_price_jpy,weight_g,shopee_product_name,category"]
    rows += ["B%09d,%d,500,Green tea %d bags,100645" % (i, 1000 + i, i) for i in range(40000)]
    with open(os.path.join(work, "products.csv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    with open(os.path.join(work, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("output_dir: out\n")
    p = subprocess.Popen([WINE, win_path(os.path.join(build, "marbek.exe")), "export", "-i", "products.csv"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while time.time() < deadline and not (os.path.isdir(os.path.join(work, "out")) and os.listdir(os.path.join(work, "out"))):
        time.sleep(0.05)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    finished = b"Export complete!" in out
    check(finished or p.returncode == 130, "export interrupted: exit status %d, not 0 (%r)" % (p.returncode, err[-200:]))
    left = os.listdir(os.path.join(work, "out")) if os.path.isdir(os.path.join(work, "out")) else []
    empty = [d for d in left if not os.listdir(os.path.join(work, "out", d))]
    check(finished or not empty, "export interrupted: no empty run folder left (%s)" % empty)
    shutil.rmtree(work)


def starter_kit(build):
    """`marbek init` in an empty folder and over a kit, then a first pricing with the kit alone."""
    base = tempfile.mkdtemp(prefix="marbek-win-init-")
    program = os.path.join(build, "marbek.exe")
    status, out, err = run(program, ["init", "ショップ"], base)
    check(status == 0, "init: exit status %d: %s" % (status, err[-300:]))
    kit = os.path.join(base, "ショップ")
    names = [".env.example", "config.yaml", os.path.join("data", "fees.yaml"), os.path.join("data", "category_all.json")]
    check(all(os.path.getsize(os.path.join(kit, n)) > 0 for n in names), "init: every file of the kit written")
    check("  created data\\fees.yaml\n" in out and "Put your research CSV in ショップ in place of the sample" in out,
          "init: the lines name the files the Windows way: %r" % out[-400:])
    with open(os.path.join(kit, "config.yaml"), "a", encoding="utf-8") as f:
        f.write("# mine\n")
    mine = open(os.path.join(kit, "config.yaml"), "rb").read()
    status, out, err = run(program, ["init"], kit)
    check(status == 0 and out.count("  kept your ") == 5, "init over a kit keeps every file: %r" % out[-400:])
    check(open(os.path.join(kit, "config.yaml"), "rb").read() == mine, "init over a kit: config.yaml unchanged")
    status, out, err = run(program, ["completion", "powershell"], kit)
    check(status == 0 and "Register-ArgumentCompleter -Native -CommandName 'marbek', 'marbek.exe'" in out,
          "completion powershell: the script: %r" % out[:300])
    shutil.rmtree(base)


def clean_runs(build):
    """`clean` removed nothing under Wine: it locked each folder sharing only deletion, then could
    not list it itself."""
    work = tempfile.mkdtemp(prefix="marbek-win-clean-")
    with open(os.path.join(work, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("output_dir: out\n")
    for name in ("20200101000000", "20200102000000", "backup"):
        os.makedirs(os.path.join(work, "out", name, "intermediate"))
        with open(os.path.join(work, "out", name, "intermediate", "titles.json"), "w") as f:
            f.write("[]")
    status, out, err = run(os.path.join(build, "marbek.exe"), ["clean", "--keep", "1"], work)
    check(status == 0, "clean: exit status %d: %r %r" % (status, out[-300:], err[-300:]))
    check("  removed out\\20200101000000 (" in out, "clean: the old run named the Windows way: %r" % out[-300:])
    left = sorted(os.listdir(os.path.join(work, "out")))
    check(left == ["20200102000000", "backup"], "clean: the newest run and the seller's folder stay: %s" % left)
    shutil.rmtree(work)


def long_paths(build):
    """A working folder deep in OneDrive: more than 300 characters, with Japanese names. Windows
    keeps the current folder under 260 characters, so the command runs from a short one and
    names the deep folder's files with full paths, as a shortcut or a script does."""
    base = tempfile.mkdtemp(prefix="marbek-win-long-")
    deep = os.path.join(base, "OneDrive - 株式会社サンプル商事", *(["仕入れリスト 2026年 第四四半期 アマゾン商品 まとめ"] * 9))
    check(len(win_path(deep)) > 300, "long paths: the working folder has %d characters" % len(win_path(deep)))
    program = os.path.join(build, "marbek.exe")
    status, out, err = run(program, ["init", win_path(deep)], base)
    check(status == 0, "long paths: init: exit status %d: %s" % (status, err[-300:]))
    config = open(os.path.join(deep, "config.yaml"), encoding="utf-8").read()
    with open(os.path.join(deep, "config.yaml"), "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^output_dir: .*$", 'output_dir: "%s"' % win_path(os.path.join(deep, "output")), config))
    with open(os.path.join(deep, "商品 リスト.csv"), "w", encoding="utf-8") as f:
        f.write(PRODUCTS)
    conf = ["-c", win_path(os.path.join(deep, "config.yaml"))]
    products = win_path(os.path.join(deep, "商品 リスト.csv"))
    for args in (["title", "-i", products] + conf, ["export", "-i", products] + conf, ["report"] + conf):
        time.sleep(1.1)
        status, out, err = run(program, args, base)
        check(status == 0, "long paths: %s: exit status %d: %s" % (args[0], status, err[-300:]))
        if args[0] == "export":
            check("Results taken from 1 run directory\n" in out, "long paths: export found the titles run: %r" % out[-300:])
    runs = sorted(os.listdir(os.path.join(deep, "output"))) if os.path.isdir(os.path.join(deep, "output")) else [""]
    newest = os.path.join(deep, "output", runs[-1])
    for rel in ("mass_upload.xlsx", "product_list.xlsx", "report.html", os.path.join("intermediate", "exported.json")):
        check(os.path.exists(os.path.join(newest, rel)), "long paths: %s written" % rel)
    check(os.path.exists(os.path.join(deep, "output", runs[0], "intermediate", "titles.json")),
          "long paths: titles.json written")
    shutil.rmtree(base)


def doctor(build):
    """`marbek doctor` with the browser aside: a missing browser, a broken fee file and no rate
    service each give their line and exit status 1; --json gives the same as JSON; --bundle
    writes the zip without the .env."""
    base = tempfile.mkdtemp(prefix="marbek-win-doctor-")
    program = os.path.join(build, "marbek.exe")
    with open(os.path.join(base, "config.yaml"), "w", encoding="utf-8") as f:
        f.write("output_dir: out\nexchange_rate_api_url: http://127.0.0.1:1\n")
    os.makedirs(os.path.join(base, "data"))
    with open(os.path.join(base, "data", "fees.yaml"), "w", encoding="utf-8") as f:
        f.write("countries: [not, a, mapping\n")
    with open(os.path.join(base, ".env"), "w", encoding="utf-8") as f:
        f.write("R2_SECRET_ACCESS_KEY=do-not-send\n")
    env = {"CHROMIUM_PATH": "C:\\nowhere\\chrome.exe"}
    status, out, err = run(program, ["doctor"], base, env=env)
    check(status == 1, "doctor: exit status %d: %s" % (status, err[-300:]))
    check("\n[FAIL] fees: parsing fee config: " in out, "doctor: the fee file's line: %r" % out[-800:])
    check("\n[FAIL] browser: C:\\nowhere\\chrome.exe does not start: " in out, "doctor: the browser's line: %r" % out[-800:])
    check("\n[SKIP] amazon: no browser\n" in out, "doctor: no Amazon check without a browser")
    check(out.endswith("\n3 problems keep a run from working.\n"), "doctor: the closing line: %r" % out[-200:])
    check(not os.path.exists(os.path.join(base, "out")), "doctor: no run directory made")
    status, out, err = run(program, ["doctor", "--json"], base, env=env)
    doc = json.loads(out)
    check(status == 1 and doc["ok"] is False and [c["status"] for c in doc["checks"]].count("fail") == 3,
          "doctor --json: the same checks: %r" % out[-400:])
    status, out, err = run(program, ["doctor", "--bundle", "send.zip"], base)
    check(status == 0 and out.startswith("Bundle written: send.zip (no run yet, "), "doctor --bundle: %r %r" % (out, err))
    names = zipfile.ZipFile(os.path.join(base, "send.zip")).namelist()
    check("version.txt" in names and ".env" not in names, "doctor --bundle: the files: %r" % names)
    shutil.rmtree(base)


def main():
    build, linux_marbek = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    differential(build, linux_marbek)
    starter_kit(build)
    doctor(build)
    clean_runs(build)
    long_paths(build)
    interrupted_export(build)
    update(build)
    if FAILURES:
        print("%d end-to-end checks failed under Wine" % len(FAILURES))
        return 1
    print("all end-to-end checks passed under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
