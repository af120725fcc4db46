"""Reference answers for the money tests, from code nobody here wrote:
Python's decimal module for exact arithmetic and Debian's python3-babel
(CLDR locale data and its own pattern engine) for formatted amounts.

Reads one case per line from the file named on the command line, fields
separated by tabs, and prints one answer per line in the same order.

  parse   TEXT                     TEXT read to 38 significant digits
  double  TEXT                     the shortest text of the double TEXT reads as
  mul     A B                      exact product
  div     A B                      quotient to 38 digits, half to even
  floor   A B                      floor(A * B) when it fits 64 bits, else "none"
  format  LOCALE SYMBOL MIN MAX V  V in LOCALE's currency pattern, the currency
                                   sign replaced by SYMBOL ("-" for none), MIN
                                   to MAX decimals, half to even, blanks,
                                   line feeds and no-break spaces removed
  symbol  CODE                     the symbol "en_US" gives CODE
  original LOCALE CODE V           V with two decimals and that symbol in
                                   LOCALE's currency pattern, stripped as above
  country CC                       the first currency in legal use in CC, or "none"
"""
import sys
from decimal import Decimal, Context, ROUND_HALF_EVEN, ROUND_FLOOR

from babel import Locale
from babel.numbers import get_currency_symbol, get_territory_currencies, parse_pattern

P38 = Context(prec=38, rounding=ROUND_HALF_EVEN, Emax=999999, Emin=-999999)
P76 = Context(prec=76, rounding=ROUND_HALF_EVEN, Emax=999999, Emin=-999999)
BIG = Context(prec=100000, Emax=999999, Emin=-999999)


def plain(d):
    if d.is_nan():
        return "NaN"
    if d == 0:
        return "0"
    return format(d.normalize(BIG), "f")


def strip(text):
    return text.replace(" ", "").replace("\n", "").replace("\u00a0", "")


def formatted(locale, symbol, low, high, value):
    loc = Locale.parse(locale)
    pattern = parse_pattern(loc.currency_formats["standard"].pattern)
    pattern.frac_prec = (int(low), int(high))
    sign = "" if symbol == "-" else symbol
    pattern.prefix = tuple(p.replace("\u00a4", sign) for p in pattern.prefix)
    pattern.suffix = tuple(p.replace("\u00a4", sign) for p in pattern.suffix)
    return strip(pattern.apply(Decimal(value), loc, currency_digits=False))


def answer(fields):
    op = fields[0]
    if op == "parse":
        return plain(P38.create_decimal(fields[1]))
    if op == "double":
        return plain(P38.create_decimal(repr(float(fields[1]))))
    if op == "mul":
        return plain(P76.multiply(Decimal(fields[1]), Decimal(fields[2])))
    if op == "div":
        return plain(P38.divide(Decimal(fields[1]), Decimal(fields[2])))
    if op == "floor":
        v = BIG.multiply(Decimal(fields[1]), Decimal(fields[2])).to_integral_value(rounding=ROUND_FLOOR)
        return str(int(v)) if -(2**63) <= v < 2**63 else "none"
    if op == "format":
        return formatted(*fields[1:6])
    if op == "original":
        return formatted(fields[1], get_currency_symbol(fields[2], "en_US"), 2, 2, fields[3])
    if op == "symbol":
        return get_currency_symbol(fields[1], "en_US")
    if op == "country":
        found = get_territory_currencies(fields[1], tender=True)
        return found[0] if found else "none"
    raise SystemExit("unknown case: " + op)


with open(sys.argv[1], encoding="utf-8") as cases:
    for line in cases:
        print(answer(line.rstrip("\n").split("\t")))
