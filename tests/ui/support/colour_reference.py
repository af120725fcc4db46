#!/usr/bin/python3
"""Reference colours for the theming tests, computed with Python's own
int(x, 16) and plain division, independent of the library's code.

  colour_reference.py texts FILE   FILE: one "text<TAB>denominator" per line;
                                   prints a JSON list of [r, g, b, a] or null
  colour_reference.py named        prints a JSON object: named colour ->
                                   [r, g, b, a] under the default theme, the
                                   alpha-argument colours at alpha 0.6
"""
import json
import string
import sys


def clamp(v):
    return max(0.0, min(1.0, v))


def read_text(text, denominator):
    digits = text[1:] if text.startswith('#') else text
    if len(digits) == 6:
        if not all(c in string.hexdigits for c in digits):
            return None
        value = int(digits, 16)
        return [((value >> 16) & 0xff) / 255, ((value >> 8) & 0xff) / 255, (value & 0xff) / 255, 1.0]
    if len(digits) < 8:
        return None
    digits = digits[:8]
    if not all(c in string.hexdigits for c in digits) or denominator <= 0:
        return None
    alpha = int(digits[:2], 16) / denominator
    value = int(digits[2:], 16)
    return [((value >> 16) & 0xff) / 255, ((value >> 8) & 0xff) / 255, (value & 0xff) / 255, clamp(alpha)]


# The default theme.
DEFAULT_THEME = {
    'backgroundTop': '#633EA5', 'backgroundBottom': '#38235C', 'bottomToolbarColor': '#38235C',
    'toolbarColor': '#633EA5', 'primaryTop': '#633EA5', 'primaryBottom': '#38235C',
    'accentColor': '#cfbeef', 'secondaryColor': '#FFBC00', 'positiveColor': '#00B898',
    'negativeColor': '#D94A49', 'neutralColor': '#FFBC00', 'textColorDark': '#000000',
    'textColorLight': '#FFFFFF', 'textColorOnPrimary': '#FFFFFF', 'textColorOnBackground': '#FFFFFF',
    'textColorOnSecondary': '#000000', 'textColorOnToolbar': '#FFFFFF',
}

# The named colours: a hex text, a hex text with alpha, ('theme', key),
# ('theme-alpha', key), ('grey-alpha', level).
NAMED = {
    'orvo_PT0': '#F89C4D', 'orvo_PT1': '#F78727', 'orvo_PT2': '#F37A11', 'orvo_G7': '#4A4A4A',
    'orvo_G8': '#F4F4F4', 'orvo_G6': '#D8D8D8', 'orvo_G5': '#F1F1F1', 'orvo_G4': '#222222',
    'orvo_G3': '#5A5A5A', 'orvo_G2': '#A5A5A5', 'orvo_G1': '#E6E6E6', 'orvo_G0': '#F9F9F9',
    'orvo_red': '#DB4436', 'orvo_pdf_red': '#DB5565', 'orvo_green': '#7ED321', 'orvo_green2': '#62B600',
    'orvo_trelvaneButtonGreen': ('theme', 'positiveColor'), 'orvo_whiteWithOpacity': ('grey-alpha', 1.0),
    'orvo_blue': '#4A90E2', 'orvo_intentGreyColor': '#F0F0F0', 'orvo_labelBrown': '#69400F',
    'orvo_purple1': '#32264C', 'orvo_purple4': '#503B7F', 'orvo_socialBlue': '#3B5998',
    'orvo_purple5': '#6A44AC', 'orvo_purple6': '#484058', 'orvo_purple7': '#2B2042',
    'orvo_purple8': '#625579', 'orvo_purple9': '#3C334D', 'orvo_purple10': '#895EC9',
    'orvo_purple11': '#6336A5', 'orvo_purple12': ('theme', 'accentColor'), 'orvo_purple13': '#170D24',
    'orvo_G9': '#141414', 'orvo_G10': '#FAFAFA', 'orvo_G11': '#ECECEC', 'orvo_G12': '#838188',
    'orvo_G13': '#E5E5E5', 'orvo_G14': ('#070707', 0.5), 'orvo_G15': '#070707', 'orvo_G16': '#F5F5F5',
    'orvo_G17': '#979797', 'orvo_G18': '#4F4F4F', 'orvo_G19': '#F2F2F2',
    'orvo_blackWithOpacity': ('grey-alpha', 0.0), 'orvo_yellow': ('theme', 'secondaryColor'),
    'orvo_red1': '#E15F53', 'orvo_warningOrange': '#F79037', 'orvo_backgroundTop': ('theme', 'backgroundTop'),
    'orvo_backgroundBottom': ('theme', 'backgroundBottom'), 'orvo_P1': ('theme', 'primaryTop'),
    'orvo_P2': ('theme', 'primaryBottom'), 'orvo_P3': '#3E2767', 'orvo_P4': '#D4BCFF',
    'orvo_purpleText': '#B19ED2', 'orvo_sectionHeaderColor': '#9278C0', 'orvo_G20': '#F3F1F1',
    'orvo_G21': '#9B9B9B', 'orvo_tableSeperatorColor': '#B3B3B3', 'orvo_KYCYellow': ('theme', 'secondaryColor'),
    'orvo_lightGold': '#FDD442', 'orvo_referralYellow': '#FEB309', 'orvo_potOrange': '#F6D45E',
    'orvo_grape': '#722C49', 'orvo_pastel_red': '#E94D4C', 'orvo_gray_bg': '#F3F2F2',
    'orvo_trelvaneCodePurple': '#5E3E96', 'orvo_trelvaneSettingsPurple': '#603191',
    'orvo_paleGray': '#DED7EA', 'orvo_black1': '#353535',
    'orvo_textDarkWithOpacity': ('theme-alpha', 'textColorDark'),
    'orvo_textLightWithOpacity': ('theme-alpha', 'textColorLight'),
    'orvo_tabbar': ('theme', 'bottomToolbarColor'), 'orvo_navigationBar': ('theme', 'toolbarColor'),
    'orvo_textOnPrimary': ('theme', 'textColorOnPrimary'), 'orvo_textOnSecondary': ('theme', 'textColorOnSecondary'),
    'orvo_textOnToolbar': ('theme', 'textColorOnToolbar'),
    'orvo_textOnBackgroundWithOpacity': ('theme-alpha', 'textColorOnBackground'),
}

ARGUMENT_ALPHA = 0.6


def named_colour(entry):
    if isinstance(entry, str):
        return read_text(entry, 255)
    kind, arg = entry
    if kind == 'theme':
        return read_text(DEFAULT_THEME[arg], 255)
    if kind == 'theme-alpha':
        return read_text(DEFAULT_THEME[arg], 255)[:3] + [ARGUMENT_ALPHA]
    if kind == 'grey-alpha':
        return [arg, arg, arg, ARGUMENT_ALPHA]
    return read_text(kind, 255)[:3] + [arg]


def main():
    if sys.argv[1] == 'texts':
        out = []
        with open(sys.argv[2], encoding='utf-8') as f:
            for line in f.read().split('\n'):
                if not line:
                    continue
                text, denominator = line.rsplit('\t', 1)
                out.append(read_text(text, int(denominator)))
        print(json.dumps(out))
    elif sys.argv[1] == 'named':
        print(json.dumps({name: named_colour(entry) for name, entry in NAMED.items()}))


main()
