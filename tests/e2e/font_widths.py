"""The builder's width tables (tools/marrowby/manifest/font_widths.inc), made by
font-metrics.exe under Wine: one group per locale, in the order the builder looks them up.
The first group is the one for every locale without a group of its own."""
import harness as h

# The locales whose "MS Shell Dlg" comes out as a face of its own under Wine.
LOCALES = ["en_US", "ja_JP", "ko_KR", "zh_CN", "zh_TW", "he_IL", "ar_SA", "th_TH"]

HEADER = """\
// The wizard's two fonts measured under Wine by tools/font-metrics, one group per locale
// whose dialog font differs: the advance of every character of the scripts the built-in
// languages use, in pixels. Made by scripts/font-widths; do not edit.
"""


def font_metrics():
    return h.driver_exe().parents[1] / "font-metrics" / "font-metrics.exe"


def measure_group(prefix, locale):
    """font-metrics' tables and its group row in one locale: (tables, row)."""
    result = prefix.wine(font_metrics(), "table", locale, env={"LC_ALL": locale + ".UTF-8"})
    text = result.stdout.decode("utf-8")
    if result.returncode != 0:
        raise RuntimeError(f"font-metrics in {locale}: {result.returncode} {result.stderr.decode(errors='replace')}")
    lines = text.replace("\r\n", "\n").splitlines()
    rows = [line[4:] for line in lines if line.startswith("ROW ")]
    tables = [line for line in lines if not line.startswith("ROW ")]
    if len(rows) != 1:
        raise RuntimeError(f"font-metrics in {locale} printed {len(rows)} group rows")
    return "\n".join(tables) + "\n", rows[0]


def generate(prefix):
    """The whole include file as the builder compiles it."""
    tables, rows = [], []
    for locale in LOCALES:
        t, r = measure_group(prefix, locale)
        tables.append(t)
        rows.append("    " + r)
    return (HEADER + "".join(tables) + "inline constexpr FontGroup FONT_GROUPS[] = {\n" + "\n".join(rows) +
            "\n};\n")
