#!/usr/bin/env python3
"""Sorts a target's C++ sources into unity groups that build together.

Files that give a name file scope of their own (in an anonymous namespace, `static`, or a
`using` alias) clash when compiled as one unit with a file that does the same with the same
name; such files go into different groups. Reads the batch size and the source paths from
the command line and prints "<group>|<path>" lines ("-" for a file to build on its own). A clash this misses shows as a
"redefinition" error in a unity build; list the file in kv_unity_exclude then.
"""
import re
import sys

DECLARATIONS = [
    re.compile(r'^\s*(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s[^=(;]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*[={]'),
    re.compile(r'^\s*(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)'),
    re.compile(r'^\s*using\s+(\w+)\s*='),
    re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:[\w:<>,]+[\s\*&]+)+(\w+)\s*\('),
    re.compile(r'^\s*#\s*define\s+(\w+)'),
]
KEYWORDS = {'if', 'for', 'while', 'return', 'switch', 'operator', 'sizeof', 'decltype', 'catch'}


def top_level_lines(body):
    depth = 0
    for line in body.split('\n'):
        if depth == 0:
            yield line
        depth += line.count('{') - line.count('}')


def names(path):
    with open(path, errors='replace') as f:
        text = f.read()
    found = set()
    for match in re.finditer(r'namespace\s*\{', text):
        i = end = match.end()
        depth = 1
        while depth and end < len(text):
            depth += {'{': 1, '}': -1}.get(text[end], 0)
            end += 1
        if re.search(r'testing::(Test\b|TestWithParam)', text[i:end]):
            return None  # a test fixture of internal linkage: GCC warns when it is in a larger unit
        for line in top_level_lines(text[i:end]):
            for pattern in DECLARATIONS:
                m = pattern.match(line)
                if m and m.group(1) not in KEYWORDS:
                    found.add(m.group(1))
    for line in top_level_lines(text):
        if line.startswith('static ') or line.startswith('using ') or line.lstrip().startswith('#'):
            for pattern in DECLARATIONS:
                m = pattern.match(line)
                if m and m.group(1) not in KEYWORDS:
                    found.add(m.group(1))
    return found


def main():
    batch = int(sys.argv[1])
    groups = []  # [names, count]
    for path in sys.argv[2:]:
        mine = names(path)
        if mine is None:  # outside the unity build
            print(f'-|{path}')
            continue
        for index, (taken, count) in enumerate(groups):
            if count < batch and not (mine & taken):
                taken |= mine
                groups[index][1] += 1
                break
        else:
            index = len(groups)
            groups.append([set(mine), 1])
        print(f'{index}|{path}')


if __name__ == '__main__':
    main()
