#!/usr/bin/env python3
"""Sorts a target's C++ sources into unity groups that build together.

Files that give a name file scope of their own (in an anonymous namespace, `static`, or a
`using` alias) clash when compiled as one unit with a file that does the same with the same
name; such files go into different groups. Reads the batch size and the source paths from
the command line and prints "<group>|<path>" lines ("-" for a file to build on its own). A clash this misses shows as a
"redefinition" error in a unity build; list the file in kv_unity_exclude then.
With --rename, a constant of the kConstant form that several files each give file scope (every
file its own kLogTag) is no clash either: the first line printed, "=|kA,kB", names them, and
the build defines each as a macro that adds the file's unity id to it while the file compiles
(KvBuildSpeed.cmake), so each file keeps its own. A name that a header of the project or of
the system also spells (files in --headers folders, the system's cached in --cache) is never
renamed: a file could mean the header's, and the header would be renamed with it.
A `using` alias that two files declare alike (same name, same type, as written) is no clash:
C++ lets an alias be declared again for the type it already names, and a name found both in
the global and in the anonymous namespace is no ambiguity when both name the same type.
Braces and names inside comments, string and character literals do not count. A file that
includes Xlib's headers ends its group: their macros (Success, None, True...) would reach the
files after it.
"""
import os
import re
import subprocess
import sys

ALIAS = re.compile(r'^\s*using\s+(\w+)\s*=\s*([^;]*);')
DECLARATIONS = [
    re.compile(r'^\s*(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s[^=(;]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*[={]'),
    re.compile(r'^\s*(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)'),
    re.compile(r'^\s*using\s+(\w+)\s*='),
    re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:[\w:<>,]+[\s\*&]+)+(\w+)\s*\('),
    re.compile(r'^\s*#\s*define\s+(\w+)'),
]
# Headers that define macros under common names (Xlib: Success, None, True, False, Bool,
# Status...): a file that includes one ends its group, so that the macros reach no file
# compiled after it in the group.
MACRO_HEADERS = re.compile(r'^\s*#\s*include\s*<X11/', re.M)
KEYWORDS = {'if', 'for', 'while', 'return', 'switch', 'operator', 'sizeof', 'decltype', 'catch'}


def top_level_lines(body):
    depth = 0
    for line in body.split('\n'):
        if depth == 0:
            yield line
        depth += line.count('{') - line.count('}')


def declare(found, name, line):
    """Records a file-scope name: the aliased type of a one-line alias, None for anything else."""
    alias = ALIAS.match(line)
    kind = ' '.join(alias.group(2).split()) if alias and alias.group(1) == name else None
    if name in found and found[name] != kind:
        kind = None
    found[name] = kind


def clash(mine, taken):
    """Whether two files' names clash: a name both declare, other than an alias of one type."""
    return any(name in taken and (kind is None or taken[name] != kind) for name, kind in mine.items())


def blank_literals(text):
    """The text with the insides of comments, string and character literals blanked (line
    ends kept), so that a brace or a declaration in them is not taken for code."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c == 'R' and text.startswith('"', i + 1) and not (i and (text[i - 1].isalnum() or text[i - 1] == '_')):
            raw = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not raw:
                out.append(c)
                i += 1
                continue
            close = ')' + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + re.sub(r'[^\n]', ' ', text[i + 2:end - 1]) if end - i >= 3 else text[i:end])
            i = end
        elif c in '"\'':
            # A quote after the digits of a number is a digit separator (1'000), not a literal.
            if c == "'":
                word = re.search(r'[\w.]*$', text[max(0, i - 64):i]).group(0)
                if word[:1].isdigit():
                    out.append(c)
                    i += 1
                    continue
            end = i + 1
            while end < n and text[end] != c and text[end] != '\n':
                end += 2 if text[end] == '\\' else 1
            end = min(end + 1, n)
            out.append(c + ' ' * (end - i - 2) + c if end - i >= 2 else text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def names(path):
    with open(path, errors='replace') as f:
        text = blank_literals(f.read())
    found = {}
    spans = []
    for match in re.finditer(r'namespace\s*\{', text):
        i = end = match.end()
        depth = 1
        while depth and end < len(text):
            depth += {'{': 1, '}': -1}.get(text[end], 0)
            end += 1
        spans.append((i, end))
    outside = ''.join(text[a:b] for a, b in zip([0] + [end for _, end in spans], [i for i, _ in spans] + [len(text)]))
    for i, end in spans:
        if re.search(r'testing::(Test\b|TestWithParam)', text[i:end]) and re.search(r'\bTEST_[FP]\s*\(', outside):
            # A test fixture of internal linkage with tests outside the anonymous namespace: their
            # classes have external linkage and an internal base, which GCC warns about in a
            # larger unit. Tests declared in the anonymous namespace with their fixture are fine.
            return None
        for line in top_level_lines(text[i:end]):
            for pattern in DECLARATIONS:
                m = pattern.match(line)
                if m and m.group(1) not in KEYWORDS:
                    declare(found, m.group(1), line)
    for line in top_level_lines(text):
        if line.startswith('static ') or line.startswith('using ') or line.lstrip().startswith('#'):
            for pattern in DECLARATIONS:
                m = pattern.match(line)
                if m and m.group(1) not in KEYWORDS:
                    declare(found, m.group(1), line)
    return found


def ends_group(path):
    """Whether the file includes a header whose macros must reach no file after it."""
    with open(path, errors='replace') as f:
        return MACRO_HEADERS.search(blank_literals(f.read())) is not None


CONSTANT = re.compile(r'k[A-Z][A-Za-z0-9_]*')
HEADER_SUFFIXES = ('.h', '.hh', '.hpp', '.hxx', '.inc', '.inl')


def project_header_words(folders):
    """The kConstant words that the headers under the folders spell (build folders and .git
    left out)."""
    words = set()
    for folder in folders:
        for here, subdirs, files in os.walk(folder):
            subdirs[:] = [d for d in subdirs if d != '.git' and not os.path.exists(os.path.join(here, d, 'CMakeCache.txt'))]
            for name in files:
                if name.endswith(HEADER_SUFFIXES):
                    with open(os.path.join(here, name), errors='replace') as f:
                        words.update(re.findall(r'\b' + CONSTANT.pattern, f.read()))
    return words


def system_header_words(cache):
    """The kConstant words of the system's headers (/usr/include), read once into the cache file."""
    if not os.path.exists(cache):
        found = subprocess.run(['grep', '-rhowE', CONSTANT.pattern, '/usr/include'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        with open(cache + '.tmp', 'w') as f:
            f.write('\n'.join(sorted(set(found.split()))) + '\n')
        os.replace(cache + '.tmp', cache)
    with open(cache) as f:
        return set(f.read().split())


def renamed_constants(declared, headers, cache):
    """The constants that more than one file declares and no header spells."""
    counts = {}
    for mine in declared:
        for name in mine or {}:
            counts[name] = counts.get(name, 0) + 1
    wanted = {name for name, count in counts.items() if count > 1 and CONSTANT.fullmatch(name)}
    if not wanted:
        return set()
    wanted -= project_header_words(headers)
    if wanted and cache:
        wanted -= system_header_words(cache)
    return wanted


def main():
    args = sys.argv[1:]
    rename, headers, cache = False, [], None
    while args and args[0].startswith('--'):
        option = args.pop(0)
        if option == '--rename':
            rename = True
        elif option == '--headers':
            headers.append(args.pop(0))
        elif option == '--cache':
            cache = args.pop(0)
        else:
            sys.exit(f'unity_groups.py: unknown option {option}')
    batch = int(args[0])
    paths = args[1:]
    declared = [names(path) for path in paths]
    renamed = renamed_constants(declared, headers, cache) if rename else set()
    if renamed:
        print('=|' + ','.join(sorted(renamed)))
    groups = []  # [names, count]; a group that a file ended counts as full
    for path, mine in zip(paths, declared):
        if mine is None:  # outside the unity build
            print(f'-|{path}')
            continue
        mine = {name: kind for name, kind in mine.items() if name not in renamed}
        for index, (taken, count) in enumerate(groups):
            if count < batch and not clash(mine, taken):
                for name, kind in mine.items():
                    taken[name] = kind if taken.get(name, kind) == kind else None
                groups[index][1] += 1
                break
        else:
            index = len(groups)
            groups.append([dict(mine), 1])
        if ends_group(path):
            groups[index][1] = batch
        print(f'{index}|{path}')


if __name__ == '__main__':
    main()
