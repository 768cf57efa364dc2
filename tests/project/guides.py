#!/usr/bin/python3
"""Every C++ example of the guides, as its page gives it, built against the library and run.

A page's example is a whole program or a fragment. A fragment goes into a small host of its own,
which gives it the names it takes from its page's text and checks what the page says it does.
"""
import os
import pathlib
import re
import subprocess
import sys

source = pathlib.Path(sys.argv[1])
library = pathlib.Path(sys.argv[2])
home = pathlib.Path(os.environ["HOME"])


def blocks(page, language):
    text = (source / "docs" / page).read_text()
    return re.findall(rf"^```{language}\n(.*?)^```$", text, re.M | re.S)


def program(page, host="{0}"):
    """Builds the page's C++ examples into the host, whose {0}, {1}... are the examples in order."""
    name = page.removesuffix(".md")
    path = pathlib.Path(f"{name}.cpp")
    path.write_text("#include <qeldiag/qeldiag.h>\n" + host.format(*blocks(page, "cpp")))
    subprocess.run(["g++", "-std=c++20", "-Wall", "-Werror", "-Wno-unused", f"-I{source}/include",
                    str(path), str(library), f"-Wl,-rpath,{library.parent}", "-o", name],
                   check=True)
    return f"./{name}"


def run(page, host="{0}"):
    done = subprocess.run([program(page, host)], capture_output=True, text=True)
    assert done.returncode == 0, f"{page}: exit {done.returncode}\n{done.stdout}{done.stderr}"
    return done.stdout


# Whole programs, with what their pages say they print.
assert run("files.md") == "first line\nsecond line\n", "files.md"
assert run("runtime.md") == "scans\\Größe.tif: 12,345 letters\n", "runtime.md"
run("settings.md")

# The error report that the page shows.
assert run("errors.md", "#include <cstdio>\nint main() {{\n{0}}}\n") == blocks("errors.md", "xml")[0]

# The stream ends in the folder, with the bytes that were written.
run("file_manager.md", "int main() {{\n{0}}}\n")
assert pathlib.Path("out/1.txt").read_bytes() == b"text", "file_manager.md"

# The page's words, read from the page's archive.
run("xml.md", """#include <cstdio>
{0}
int main() {{
  HQELFILE file;
  kQelOpenU8("*page", QELF_CREATE | QELF_WRITE, &file);
  kQelWriteString(file, "<page><word left='12' text='Fish'/><word left='40' text='chips'/></page>");
  kQelClose(file);
  kQelZipZipU8("book.zip", QELZIP_REPLACE, "*page", "1.xml", 6, nullptr);
  return PrintWords();
}}
""")
assert subprocess.run(["./xml"], capture_output=True, text=True).stdout == "12 Fish\n40 chips\n"

# With the page's configuration, the marker's lines stand around the work, and the variable is read.
documents = home / "Documents"
documents.mkdir(exist_ok=True)
(documents / "qeldiag_log.ini").write_text(blocks("logging.md", "ini")[0])
run("logging.md", "{0}\nint main() {{ ReadPage(3); }}\n")
log = pathlib.Path("logfile.log").read_text()
for line in "reading page 3", "<MARKER_BEGIN> page  number: 3", "giving up after 3 tries", \
        "<MARKER_END> page":
    assert line in log, f"logging.md: no {line!r} in\n{log}"
(documents / "qeldiag_log.ini").unlink()

# A secret sealed for this user opens again; a certificate put where the page says signs a file.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Signer",
                "-days", "2", "-keyout", "signer.key", "-out", "signer.crt"],
               check=True, capture_output=True)
subprocess.run(["sh", "-c", blocks("crypto.md", "sh")[0]], check=True)
pathlib.Path("report.xml").write_text("<report/>")
run("crypto.md", """#include <cstring>
#include <string>
#include <string_view>
std::string stored;
void Store(const unsigned char* text) {{ stored = reinterpret_cast<const char*>(text); }}
int main() {{
  const unsigned char secret[] = "the secret";
  const unsigned secret_length = sizeof secret - 1;
  {{
{0}  }}
  unsigned char* message = nullptr;
  unsigned int length = 0;
{1}
  const HCRYPTPROV provider = CRX_GetProvider(nullptr);
  unsigned char* opened = nullptr;
  unsigned opened_length = 0;
  CRX_Decrypt(provider, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(),
              &opened, &opened_length, 0, 0, 0);
  CRX_ReleaseProvider(provider);
  const bool same = opened_length == secret_length && std::memcmp(opened, secret, secret_length) == 0;
  if (opened != nullptr) CRX_FreeData(opened);
  if (message == nullptr || length == 0) return 2;
  CRX_FreeData(message);
  return same ? 0 : 1;
}}
""")
