"""The layer check: the real tree keeps to its table, and the check finds each kind of
fault in a small tree made for it."""

import pathlib

import pytest

from check_layers import faults

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"

TABLE = """\
#   folder            may include              what it holds
#   base              -                        helpers
#   url               base                     addresses
#   app               base url
"""


def tree(tmp_path, files, table=TABLE):
    (tmp_path / "CMakeLists.txt").write_text(table)
    for folder in ("base", "url", "app"):
        (tmp_path / folder).mkdir()
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    return tmp_path


def test_the_tree_keeps_to_its_table():
    assert faults(SRC) == []


@pytest.mark.parametrize("files, table, expected", [
    ({"url/url.cpp": '#include "base/text.h"\n#include "url/url.h"\n',
      "app/main.cpp": '#include "url/url.h"\n#include "app/gen/x.h"\n#include <gtk/gtk.h>\n'},
     TABLE, []),
    ({"base/text.cpp": '#include "url/url.h"\n'},
     TABLE, ["src/base/text.cpp includes url/url.h: base may not reach url"]),
    ({"url/url.h": '  #  include "app/app.h"\n'},
     TABLE, ["src/url/url.h includes app/app.h: url may not reach app"]),
    ({}, TABLE.replace("#   url               base ", "#   url               app  "),
     ["layer table: url reaches app, which is not below it"]),
    ({}, TABLE.replace("#   app               base url\n", ""),
     ["layer table: src/app has no row"]),
], ids=["allowed", "upward", "spaced-include", "row-reaches-up", "folder-without-row"])
def test_each_fault_is_found(tmp_path, files, table, expected):
    assert faults(tree(tmp_path, files, table)) == expected
