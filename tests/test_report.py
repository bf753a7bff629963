"""``velmora report`` and ``velmora.write_report``: one self-contained page whose tables hold the commands' figures.

The command runs as a user runs it, in a subprocess over the sample account
(through the published client library, as in test_cli.py); its tables are
read back from the HTML and held against what ``summary`` and the history
commands print as JSON. How the page looks in a browser is test_report_browser.py's.
"""

from __future__ import annotations

import datetime
import json
import re
import subprocess
import sys
import textwrap
from collections import Counter, defaultdict
from decimal import Decimal

import pytest

from conftest import ROOT
from report_page import LOADING_TAGS, ReportPage, amount, cents, marked, summed
from fake_degiro_server import FakeDegiroServer
from test_cli import ACCOUNT, command_environment, connector_layer_in_use, over_http, signed_out, velmora_command

pytest.importorskip("matplotlib", reason="the report's charts need matplotlib (the test extra has it)")

SAMPLE_DAY = datetime.date(2026, 12, 15)
INSTALL_LINE = "velmora: error: the report's charts need matplotlib: pip install 'velmora[report]'\n"

# A Python that cannot import matplotlib, as where the extra is not installed.
WITHOUT_MATPLOTLIB = """\
import sys

class NoMatplotlib:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] == "matplotlib":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None

sys.meta_path.insert(0, NoMatplotlib())
"""


@pytest.fixture(autouse=True)
def published_library():
    if not connector_layer_in_use():
        pytest.skip("the report reads the history, which needs degiro-connector 3.0.36 or later")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """The sample account's report, as ``velmora report --sample`` writes it: the run, the file, the page."""
    path = tmp_path_factory.mktemp("report") / "sample.html"
    result = velmora_command("report", "--sample", "-o", str(path))
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    return result, path, ReportPage(path.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def page(written):
    return written[2]


@pytest.fixture(scope="module")
def printed():
    """What the other commands print as JSON for the sample account, by command."""
    found = {}
    for command in ("summary", "holdings", "transactions", "cash", "dividends", "performance"):
        result = velmora_command(command, "--sample", "--json", *(["--values"] if command == "holdings" else []))
        assert (result.returncode, result.stderr) == (0, ""), result.stderr
        found[command] = json.loads(result.stdout)
    return found


@pytest.fixture(scope="module")
def records():
    """The sample account's records as velmora's own reads give them, read in a fresh interpreter."""
    code = textwrap.dedent("""
        import json
        from velmora.history import request
        from velmora.sample import sample_account
        from velmora.sample.history import sample_today
        from velmora.session import signed_in
        from velmora.valuation import value_portfolio

        today = sample_today()
        with sample_account() as sign_in, signed_in(**sign_in) as broker:
            print(json.dumps({
                "valuation": value_portfolio(broker),
                "transactions": request.transactions_of(broker, today=today),
                "cash_movements": request.cash_movements_of(broker, today=today),
                "dividends": request.dividends_of(broker, today=today),
                "performance": request.performance_of(broker, today=today),
            }))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                            env=command_environment())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# --- the command


def test_the_command_writes_the_page_and_says_where(written):
    result, path, _ = written
    text = path.read_text(encoding="utf-8")

    assert result.stdout == f"Report written to {path} ({path.stat().st_size / 1000:.0f} kB)\n"
    assert text.startswith("<!DOCTYPE html>\n") and text.endswith("</html>\n")
    # As heavy as the README says.
    stated = re.search(r"sample account's page weighs about (\d+) kB", (ROOT / "README.md").read_text(encoding="utf-8"))
    assert stated and abs(path.stat().st_size / 1000 - int(stated[1])) < 5


def test_write_report_from_python_writes_the_commands_page_byte_for_byte(written, records, tmp_path):
    from velmora import write_report

    path = write_report(tmp_path / "report.html", **records, today=SAMPLE_DAY)

    # Another process, the same records: the same bytes (no date, no random id in the drawing).
    assert path == tmp_path / "report.html"
    assert path.read_bytes() == written[1].read_bytes()
    assert [entry.name for entry in tmp_path.iterdir()] == ["report.html"]


def test_the_page_loads_nothing_and_its_references_stay_inside_it(page):
    assert page.references == []
    assert page.tags & LOADING_TAGS == set()
    assert page.policy == "default-src 'none'; style-src 'unsafe-inline'"
    # Nine charts inline, their ids unique across the page.
    assert page.svgs == 9
    assert len(page.ids) == len(set(page.ids))


def test_every_internal_reference_names_an_id_of_the_page(written):
    text = written[1].read_text(encoding="utf-8")
    referenced = set(re.findall(r'url\(#([^)]+)\)|href="#([^"]+)"', text))
    names = {first or second for first, second in referenced}

    assert names and names <= set(written[2].ids)
    # Every colour of the drawings is the page's: text and lines follow its colour, the data its variables.
    assert not re.search(r"(fill|stroke): #", text)


SHARED_READ = """
import json
from velmora.history import request
from velmora.history.together import history_of
from velmora.sample import sample_account
from velmora.session import signed_in

found = {}
with sample_account() as sign_in, signed_in(**sign_in) as broker:
    for period in ({}, {"from_date": "2026-06-01"}, {"year": 2026}):
        found[json.dumps(period)] = {
            "one read": history_of(broker, **period),
            "four reads": {"transactions": request.transactions_of(broker, **period),
                           "cash_movements": request.cash_movements_of(broker, **period),
                           "dividends": request.dividends_of(broker, **period),
                           "performance": request.performance_of(broker, **period)}}
print(json.dumps(found))
"""


def test_the_shared_read_gives_what_each_of_the_four_reads_gives():
    """Over periods with products of unknown cost and payments not converted, too."""
    result = subprocess.run([sys.executable, "-c", SHARED_READ], capture_output=True, text=True, timeout=120,
                            env=command_environment())

    assert result.returncode == 0, result.stderr
    for period, read in json.loads(result.stdout).items():
        assert read["one read"] == read["four reads"], period


def test_over_http_one_sign_in_asks_for_each_part_of_the_history_once(page, tmp_path):
    """The valuation's three requests, then the history's: each 90-day window of the transactions and of the
    account overview once, and one request each for the products, the exchange list, the update and the
    upcoming payments (the four history commands one after another would ask 10, 15, 3, 3, 3 and 1)."""
    with FakeDegiroServer(ACCOUNT) as server:
        result = over_http(server, "--from", "2025-12-15", "--to", "2026-12-15", "--user", "demo",
                           "-o", str(tmp_path / "r.html"), command="report", DEGIRO_PASSWORD=ACCOUNT["password"])
    asked = Counter(entry["path"] for entry in server.requests
                    if not entry["path"].startswith(("/login/", "/pa/secure/client", "/trading/secure/logout")))
    shown = ReportPage((tmp_path / "r.html").read_text(encoding="utf-8"))

    assert (result.returncode, result.stderr) == (0, "")
    assert asked == {
        "/portfolio-reports/secure/v4/transactions": 5, "/portfolio-reports/secure/v6/accountoverview": 5,
        # The history's exchange list is the one the valuation's request put in the day's cache.
        "/product_search/secure/v5/products/info": 1 + 1, "/productsearch/secure/v1/config/dictionary": 1,
        "/trading/secure/v5/update/31415926": 1 + 1, "/portfolio-reports/secure/v3/ca/31415926": 1,
    }
    assert signed_out(server)
    # The fake serves the sample's year: the period's figures are the sample's, whatever day it is.
    for table in ("dividends-month", "dividends-year", "money", "realised"):
        assert shown.tables[table].body == page.tables[table].body


@pytest.mark.parametrize(
    ("args", "said"),
    [(["--year", "2026", "--from", "2026-01-01"], "argument --from: not allowed with argument --year"),
     (["--to", "2026-12-01", "--year", "2026"], "argument --year: not allowed with argument --to"),
     (["--from", "2026-13-01"], "argument --from: not an ISO date: '2026-13-01' (there is no month 13)"),
     (["--from", "2026-02-01", "--to", "2026-01-01"], "the period starts (2026-02-01) after it ends (2026-01-01)"),
     (["--from", "1999-12-31"],
      "the period cannot start before 2000-01-01, when DEGIRO held no accounts: 1999-12-31 is too early"),
     # The sample account's today, 2026-12-15, is the command's.
     (["--year", "2027"], "the year must be from 2000 to 2026, not 2027")],
    ids=["year and from", "to and year", "bad date", "reversed period", "before 2000", "year after the samples"],
)
def test_period_errors_are_usage_errors_told_before_anything_is_written(tmp_path, args, said):
    result = velmora_command("report", "--sample", "-o", str(tmp_path / "r.html"), *args)

    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("usage: velmora report ")
    assert result.stderr.endswith(f"\nvelmora report: error: {said}\n")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("args", "period", "movements"),
    [(["--year", "2026"], "2026-01-01 to 2026-12-15", ["2026-01-07", "2026-03-02", "2026-06-01", "2026-10-05"]),
     (["--from", "2026-06-01", "--to", "2099-12-31"], "2026-06-01 to 2026-12-15", ["2026-06-01", "2026-10-05"])],
    ids=["a year up to the samples today", "an end after today"],
)
def test_the_page_covers_the_period_asked_for_up_to_today(tmp_path, args, period, movements):
    result = velmora_command("report", "--sample", *args, "-o", str(tmp_path / "r.html"))
    text = (tmp_path / "r.html").read_text(encoding="utf-8")

    assert result.returncode == 0, result.stderr
    assert f"The history from {period}." in text
    assert [row[0] for row in ReportPage(text).tables["money"].body] == movements


def test_a_file_that_cannot_be_written_is_one_line_and_status_1(tmp_path):
    target = tmp_path / "missing" / "r.html"
    result = velmora_command("report", "--sample", "-o", str(target))

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"velmora: error: the report could not be written to {target}: No such file or directory\n"
    assert list(tmp_path.iterdir()) == []


def test_without_matplotlib_the_command_says_what_to_install(tmp_path):
    script = tmp_path / "velmora_without_matplotlib.py"
    script.write_text(WITHOUT_MATPLOTLIB + "from velmora.cli.main import run\nrun()\n")
    result = velmora_command("report", "--sample", "-o", str(tmp_path / "r.html"), script=script)

    assert (result.returncode, result.stdout, result.stderr) == (1, "", INSTALL_LINE)
    assert not (tmp_path / "r.html").exists()


def test_without_matplotlib_write_report_raises_saying_what_to_install(tmp_path):
    script = tmp_path / "without.py"
    script.write_text(WITHOUT_MATPLOTLIB + textwrap.dedent("""
        import velmora
        try:
            velmora.write_report("r.html", {})
        except ModuleNotFoundError as error:
            print(error.name, error)
    """))
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120,
                            env=command_environment(), cwd=tmp_path)

    assert result.stdout == "matplotlib the report's charts need matplotlib: pip install 'velmora[report]'\n"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["without.py"]


@pytest.mark.parametrize("status", [0, 1], ids=["a browser takes it", "no browser can"])
def test_open_hands_the_written_page_to_the_web_browser(tmp_path, status):
    opened = tmp_path / "opened.txt"
    browser = tmp_path / "browser"
    browser.write_text(f"#!{sys.executable}\nimport sys\nopen({str(opened)!r}, 'w').write(sys.argv[1])\n"
                       f"sys.exit({status})\n")
    browser.chmod(0o755)
    page = tmp_path / "r.html"
    # $BROWSER alone: no display and no other browser on the PATH for Python's webbrowser to fall back on.
    result = velmora_command("report", "--sample", "--open", "-o", str(page), BROWSER=str(browser),
                             PATH=str(tmp_path / "nothing"), DISPLAY="", WAYLAND_DISPLAY="")

    assert (result.returncode, opened.read_text()) == (0, page.as_uri())
    assert result.stdout.startswith(f"Report written to {page} (")
    assert result.stderr == ("" if status == 0 else f"velmora: warning: no web browser could be opened: open {page} yourself\n")


# --- from Python, on records of one's own


EMPTY_HISTORY = {
    "transactions": [], "cash_movements": [],
    "dividends": {"payments": [], "by_product": [], "by_year": [], "upcoming": [], "base_currency": "EUR"},
}


@pytest.mark.parametrize(
    ("given", "tables", "charts", "notes"),
    [(lambda records: {"valuation": records["valuation"]},
      {"cash", "allocation-position", "allocation-currency", "allocation-country", "allocation-type", "unrealised"},
      5, []),
     (lambda records: {"valuation": {**records["valuation"], "positions": [], "cash": []}, **EMPTY_HISTORY,
                       "performance": {**records["performance"], "products": [], "years": [], "realised_pl": 0.0}},
      set(), 0,
      ["No positions."] * 5 + ["No dividends in this period."] * 2
      + ["No deposits or withdrawals in this period.", "No transactions or fees in this period."])],
    ids=["the valuation alone", "an account with nothing in it"],
)
def test_what_is_not_given_or_not_there_is_left_out_or_said(records, tmp_path, given, tables, charts, notes):
    from velmora import write_report

    text = write_report(tmp_path / "r.html", **given(records), today=SAMPLE_DAY).read_text(encoding="utf-8")
    page = ReportPage(text)

    assert (set(page.tables), page.svgs) == (tables, charts)
    assert [note for note in page.notes] == notes


def test_the_records_text_is_escaped_and_never_read_as_mathematics(records, tmp_path):
    from velmora import write_report

    valuation = json.loads(json.dumps(records["valuation"]))
    valuation["positions"][0].update(company="<script>alert(1)</script> & Co", ticker_suffix="$A&B$")
    text = write_report(tmp_path / "r.html", valuation, today=SAMPLE_DAY).read_text(encoding="utf-8")
    page = ReportPage(text)

    assert "script" not in page.tags and page.references == []
    assert "$A&B$" in [row[0] for row in page.tables["allocation-position"].body]
    assert "<script>alert(1)</script> & Co" in page.tables["allocation-position"].details
    # The chart's label is the text itself, not a formula drawn from it.
    assert ">$A&amp;B$</text>" in text


def test_the_callers_matplotlib_settings_are_neither_used_nor_changed(records, tmp_path):
    import matplotlib

    from velmora import write_report

    with matplotlib.rc_context({"svg.fonttype": "path", "font.size": 23.0, "svg.hashsalt": None}):
        text = write_report(tmp_path / "r.html", records["valuation"], today=SAMPLE_DAY).read_text(encoding="utf-8")
        after = (matplotlib.rcParams["svg.fonttype"], matplotlib.rcParams["font.size"], matplotlib.rcParams["svg.hashsalt"])

    assert after == ("path", 23.0, None)
    assert "</text>" in text and "font-size: 23px" not in text


def test_a_failed_write_leaves_no_file_behind(records, tmp_path):
    from velmora import write_report

    (tmp_path / "taken").mkdir()
    with pytest.raises(IsADirectoryError):
        write_report(tmp_path / "taken", records["valuation"])

    assert [entry.name for entry in tmp_path.iterdir()] == ["taken"]
    assert list((tmp_path / "taken").iterdir()) == []


# --- the figures, against the commands'


def test_the_glance_is_the_summary(page, printed):
    summary = printed["summary"]
    keys = ("total_value", "positions_value", "cash_value", "unrealised_pl", "realised_pl", "total_pl",
            "unrealised_pl_today", "realised_pl_today", "total_pl_today")

    assert {key: amount(page.tiles[key]) for key in keys} == {key: cents(summary[key]) for key in keys}
    assert all(page.tiles[key].endswith(" EUR") for key in keys)
    assert page.tiles["xirr"] == f"{printed['performance']['xirr'] * 100:.2f} %"
    assert [(row[0], amount(row[1]), amount(row[2])) for row in page.tables["cash"].body] == [
        (cash["currency"], cents(cash["amount"]), cents(cash["value"])) for cash in summary["cash"]]


@pytest.mark.parametrize(
    ("table", "key"),
    [("allocation-position", lambda p: p["ticker_suffix"]), ("allocation-currency", lambda p: p["currency"]),
     ("allocation-country", lambda p: p["exchange_country"] or "unknown"),
     ("allocation-type", lambda p: p["product_type"] or "unknown")],
    ids=["position", "currency", "country", "type"],
)
def test_each_allocation_sums_the_positions_values_by_its_key(page, printed, table, key):
    groups = defaultdict(list)
    for position in printed["holdings"]:
        groups[key(position)].append(position["value"])
    total = summed(value for values in groups.values() for value in values)
    expected = sorted(((label, summed(values)) for label, values in groups.items()), key=lambda item: -item[1])
    shown = page.tables[table]

    assert [(row[0], amount(row[1])) for row in shown.body] == expected
    assert [row[2] for row in shown.body] == [f"{value / total * 100:.1f} %" for _, value in expected]
    assert (amount(shown.foot[1]), total) == (cents(printed["summary"]["positions_value"]), total)


def test_the_unrealised_results_are_the_positions_largest_gain_first(page, printed):
    expected = sorted(((p["ticker_suffix"], cents(p["unrealised_pl"])) for p in printed["holdings"]),
                      key=lambda item: -item[1])
    shown = page.tables["unrealised"]

    assert [(row[0], amount(row[1])) for row in shown.body] == expected
    assert amount(shown.foot[1]) == cents(printed["summary"]["unrealised_pl"])


def test_the_dividends_are_the_dividends_commands_net_and_withheld(page, printed):
    months = defaultdict(list)
    for payment in printed["dividends"]:
        if payment["net_base"] is not None:
            months[payment["date"][:7]].append(payment)

    def sums(payments):
        return [str(len(payments)), summed(p["gross_base"] for p in payments),
                summed(p["withholding_tax_base"] for p in payments), summed(p["net_base"] for p in payments)]

    def shown(row):
        return [row[0], row[1], *map(amount, row[2:])]

    assert [shown(row) for row in page.tables["dividends-month"].body] == [[m, *sums(months[m])] for m in sorted(months)]
    year = [p for payments in months.values() for p in payments]
    assert [shown(row) for row in page.tables["dividends-year"].body] == [["2026", *sums(year)]]
    assert [amount(row[4]) for row in page.tables["dividends-year"].body] == [
        cents(entry["dividends"]) for entry in printed["performance"]["years"]]
    # The tax correction DEGIRO did not convert is left out of its month's and its year's sums, which say so.
    unconverted = {p["date"][:7] for p in printed["dividends"] if p["net_base"] is None}
    assert len(unconverted) == 1
    for table, key in (("dividends-month", lambda month: month in unconverted),
                       ("dividends-year", lambda year: any(month.startswith(year) for month in unconverted))):
        assert [[marked(cell) for cell in row[2:]] for row in page.tables[table].body] == [
            [key(row[0])] * 3 for row in page.tables[table].body]
        assert page.left_out[table] == "* without 1 payment not converted to EUR"


def test_money_in_and_out_is_the_cash_commands_deposits_and_withdrawals(page, printed):
    flows = [m for m in printed["cash"] if m["type"] in ("deposit", "withdrawal") and m["currency"] == "EUR"]
    running = Decimal(0)
    expected = []
    for movement in flows:
        running += cents(movement["change"])
        expected.append([movement["date"][:10], movement["type"], cents(movement["change"]), running])
    shown = page.tables["money"]
    performance = printed["performance"]

    assert [[row[0], row[1], amount(row[2]), amount(row[3])] for row in shown.body] == expected
    assert running == cents(performance["deposits"] + performance["withdrawals"])
    assert (shown.foot[0], amount(shown.foot[1])) == ("Value on 2026-12-15", cents(printed["summary"]["total_value"]))
    assert f"(XIRR) of the period is {performance['xirr'] * 100:.2f} % a year" in page.descriptions["money"]


@pytest.mark.parametrize("args", [[], ["--from", "2026-06-01"]], ids=["the default period", "from June"])
def test_the_realised_results_and_fees_per_year_are_the_performance_commands_marked_where_it_leaves_out(
        tmp_path, args):
    """From June the sales of IWDA.AS and HEIA.AS are of shares bought before: their result is not known."""
    velmora_command("report", "--sample", *args, "-o", str(tmp_path / "r.html"))
    page = ReportPage((tmp_path / "r.html").read_text(encoding="utf-8"))
    performance = json.loads(velmora_command("performance", "--sample", "--json", *args).stdout)
    shown = page.tables["realised"]
    unknown = performance["realised_pl_unknown"]
    years = performance["years"]

    assert [[row[0], amount(row[1]), marked(row[1]), amount(row[2]), marked(row[2])] for row in shown.body] == [
        [str(entry["year"]), cents(performance["realised_pl"]), unknown > 0, cents(entry["fees"]),
         entry["fees_unknown"] > 0] for entry in years]
    assert [amount(shown.foot[1]), marked(shown.foot[1]), amount(shown.foot[2])] == [
        cents(performance["realised_pl"]), unknown > 0, summed(entry["fees"] for entry in years)]
    assert page.left_out.get("realised") == (f"* without {unknown} products whose result is not known"
                                             if unknown else None)
    # The dividends per year are the performance command's, marked where it counts payments left out.
    assert [(row[0], amount(row[4]), marked(row[4])) for row in page.tables["dividends-year"].body] == [
        (str(entry["year"]), cents(entry["dividends"]), entry["dividends_unknown"] > 0) for entry in years]
    assert (unknown, sum(entry["dividends_unknown"] for entry in years)) == ((2, 1) if args else (0, 1))


def test_fees_in_another_currency_are_marked_as_left_out(records, tmp_path):
    from velmora import write_report

    performance = json.loads(json.dumps(records["performance"]))
    performance["years"][0]["fees_unknown"] = 2
    page = ReportPage(write_report(tmp_path / "r.html", **{**records, "performance": performance},
                                   today=SAMPLE_DAY).read_text(encoding="utf-8"))
    shown = page.tables["realised"]

    assert [marked(row[2]) for row in shown.body] == [True] and marked(shown.foot[2])
    assert not marked(shown.foot[1])
    assert page.left_out["realised"] == "* without 2 fees in another currency"


# --- the figures of periods the sample account does not have


def trade(day, side, product, quantity, value_base):
    return {"id": None, "date": day, "time": f"{day}T10:00:00+01:00", "product_id": product, "isin": None,
            "symbol": None, "ticker_suffix": None, "name": None, "side": side, "corporate_action": None,
            "quantity": quantity,
            "price": abs(value_base) / quantity, "currency": "EUR", "value": value_base, "value_base": value_base,
            "fee_base": -2.0, "autofx_fee_base": 0.0, "total_base": value_base - 2.0, "base_currency": "EUR",
            "fx_rate": None, "venue": None}


def test_the_realised_result_of_each_year_is_that_years_sales_and_the_years_add_up_to_the_period():
    from velmora.report.figures import YearResult, realised_by_year

    trades = [
        trade("2025-03-01", "buy", 1, 10, -1000.0),
        trade("2025-09-01", "sell", 1, 4, 480.0),   # 80 over the average cost of 100, less two fees
        trade("2026-01-10", "sell", 2, 5, 500.0),   # bought before the period: its cost is not known
        trade("2026-02-01", "sell", 1, 6, 540.0),   # 60 under the average cost, less a fee
    ]
    performance = {
        "from_date": "2025-01-01", "to_date": "2026-12-31", "base_currency": "EUR",
        "products": [{"product_id": 1, "realised_pl": 14.0}, {"product_id": 2, "realised_pl": None}],
        "realised_pl": 14.0, "realised_pl_unknown": 1,
        "years": [{"year": 2025, "dividends": 0.0, "dividends_unknown": 0, "fees": -4.0, "fees_unknown": 0,
                   "base_currency": "EUR"},
                  {"year": 2026, "dividends": 0.0, "dividends_unknown": 0, "fees": -4.0, "fees_unknown": 1,
                   "base_currency": "EUR"}],
        "deposits": 0.0, "withdrawals": 0.0, "start_value": None, "end_value": None, "xirr": None, "xirr_note": None,
    }

    # 2026 leaves out product 2's sale, and a fee in another currency.
    assert realised_by_year(trades, performance) == [YearResult(2025, 76.0, -4.0, 0, 0),
                                                     YearResult(2026, -62.0, -4.0, 1, 1)]


def test_the_dividends_per_month_run_from_the_first_payment_to_the_last_without_a_gap():
    from velmora.report.figures import dividends_by_month

    def payment(day, net_base):
        return {"date": day, "product_id": 1, "isin": None, "symbol": None, "name": None, "currency": "USD",
                "gross": 12.0, "withholding_tax": 2.0, "net": 10.0, "base_currency": "EUR",
                "gross_base": None if net_base is None else net_base + 1.0,
                "withholding_tax_base": None if net_base is None else 1.0, "net_base": net_base, "fx_rate": None}

    dividends = {"payments": [payment("2025-11-20", 9.0), payment("2026-01-15", None), payment("2026-02-03", 4.5)],
                 "by_product": [], "by_year": [], "upcoming": [], "base_currency": "EUR"}

    assert [(m["key"], m["payments"], m["gross_base"], m["net_base"]) for m in dividends_by_month(dividends)] == [
        ("2025-11", 1, 10.0, 9.0), ("2025-12", 0, 0.0, 0.0), ("2026-01", 0, 0.0, 0.0), ("2026-02", 1, 5.5, 4.5)]


@pytest.mark.parametrize("low", [-4.9, -0.6, -7300.0], ids=["a few units", "less than one", "thousands"])
def test_an_amount_axis_names_each_tick_by_its_own_value(low):
    """A tick at -1.5 labelled "-2" and one at -4.5 "-4" would tell the reader amounts the chart does not draw."""
    from velmora.report import charts

    with charts.drawing(2.6) as (_, axes):
        axes.bar([0], [low])
        charts.value_axis(axes, "y")
        bottom, top = axes.get_ylim()
        ticks = [tick for tick in axes.get_yticks() if bottom <= tick <= top]
        labels = [axes.yaxis.get_major_formatter()(tick) for tick in ticks]

    assert len(ticks) >= 2
    assert [Decimal(label.replace(",", "")) for label in labels] == [
        Decimal(repr(round(float(tick), 2))) for tick in ticks]
