#!/usr/bin/env python3
"""The include graph check on small source trees: it must refuse each kind
of edge it exists to refuse, and pass a tree that keeps the layers."""

import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import include_graph  # noqa: E402


def tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


BASE = {
    "utils/log.h": "#pragma once\n",
    "net/curl_easy.h": '#include "utils/log.h"\n',
    "download/downloader.h": '#include "net/curl_easy.h"\n',
    "analytics/sdk/sender.cpp": '#include "net/curl_easy.h"\n#include "analytics/sdk/sender.h"\n',
    "install/pipeline.cpp": '#include "download/downloader.h"\n',
    "app/main.cpp": '#include "install/pipeline.h"\n#include <curl/curl.h>\n',
}


class IncludeGraph(unittest.TestCase):
    def run_check(self, extra):
        with tempfile.TemporaryDirectory() as root:
            tree(root, {**BASE, **extra})
            out = io.StringIO()
            ok = include_graph.check(root, out)
            return ok, out.getvalue()

    def test_a_tree_that_keeps_the_layers_passes(self):
        ok, out = self.run_check({})
        self.assertTrue(ok, out)
        self.assertIn("download (3) -> net (2): 1", out)
        self.assertIn("flow (not yet)", out)

    def test_refused_edges_name_file_and_line(self):
        cases = [
            ("analytics to download", {"analytics/report/report.cpp": '\n#include "download/downloader.h"\n'},
             "src/analytics/report/report.cpp:2: analytics -> download: analytics sends through net/"),
            ("back up the layers", {"download/x.cpp": '#include "install/pipeline.h"\n'},
             "src/download/x.cpp:1: download -> install: runs back up the layers"),
            ("the curl layer reaching up", {"net/proxy.cpp": '  #  include "download/downloader.h"\n'},
             "src/net/proxy.cpp:1: net -> download: runs back up the layers"),
            ("within one layer", {"net/y.h": '#include "config/install_config.h"\n',
                                  "config/install_config.h": '#include "utils/log.h"\n'},
             "src/net/y.h:1: net -> config: between folders of one layer"),
            ("install past the downloader interface",
             {"install/pipeline.cpp": '#include "download/downloader.h"\n#include "download/offline_package.h"\n'},
             "src/install/pipeline.cpp:2: install -> download/offline_package.h: install/ downloads only through"),
            ("a folder no layer names", {"engine/core.h": '#include "utils/log.h"\n'},
             "src/engine is in no layer"),
            ("a folder that does not exist", {"install/z.cpp": '#include "flow/install_flow.h"\n'},
             "src/install/z.cpp:1: install -> flow: src/flow does not exist"),
        ]
        for name, extra, fault in cases:
            with self.subTest(name):
                ok, out = self.run_check(extra)
                self.assertFalse(ok, out)
                self.assertIn("FAULT " + fault, out)

    def test_only_the_front_ends_include_the_toolkit(self):
        toolkit = {"toolkit/button.h": '#include "utils/log.h"\n'}
        for folder in ["net", "analytics", "download", "install", "flow"]:
            with self.subTest(folder):
                ok, out = self.run_check({**toolkit, f"{folder}/view.cpp": '#include "toolkit/button.h"\n'})
                self.assertFalse(ok, out)
                self.assertIn(f"FAULT src/{folder}/view.cpp:1: {folder} -> toolkit: nothing below ui/ includes the toolkit",
                              out)
        for folder in ["ui", "app"]:
            with self.subTest(folder):
                ok, out = self.run_check({**toolkit, f"{folder}/view.cpp": '#include "toolkit/button.h"\n'})
                self.assertTrue(ok, out)

    def test_the_flow_folder_sits_between_install_and_ui(self):
        ok, out = self.run_check({"flow/install_flow.cpp": '#include "install/pipeline.h"\n',
                                  "ui/main_wnd.cpp": '#include "flow/install_flow.h"\n'})
        self.assertTrue(ok, out)
        ok, out = self.run_check({"flow/install_flow.cpp": '#include "ui/prompts.h"\n',
                                  "ui/prompts.h": "#pragma once\n"})
        self.assertFalse(ok, out)
        self.assertIn("flow -> ui: runs back up the layers", out)


if __name__ == "__main__":
    unittest.main()
