#!/usr/bin/env python3
"""ftp_stream KESTAL_GET LIBRARY: ftp:// locations from vsftpd and pure-ftpd, passive and active, from an offset; refusals that
are told. The library's FTP-only plugin, loaded as an application loads it, which reads, stores and appends."""
import ctypes
import os
import sys

import ftp_peers
import peer

get, library = sys.argv[1:]
content = peer.noise(5 << 20)


def fetch(location, *options, start=0):
    output = peer.run([get, "--output", f"{peer.folder}/copy", *options, location]).decode()
    assert peer.read("copy") == content[start:], f"{location} arrived changed"
    assert f" {len(content) - start} bytes" in output, output


def refuse(location, cause):
    output = peer.run([get, location], status=1).decode()
    assert location.rpartition("@")[2] in output and cause in output, output
    assert "cret@" not in output and "wrong" not in output, output


def through_the_plugin(location):
    ulx = ctypes.CDLL(library)
    ulx.kestal_get_ctx_plugin_name.restype = ctypes.c_char_p
    ulx.kestal_ctx_read.restype = ulx.kestal_ctx_write.restype = ctypes.c_int64
    ulx.kestal_load_plugin(None, None, None)
    ulx.kestal_load_plugin(library.encode(), b"kestal_plugin_initialize_builtin_ftp_plugin",
                           b"kestal_plugin_uninitialize_builtin_ftp_plugin")
    for mode, text in ((b"wb", b"first "), (b"ab", b"second")):
        stream = ulx.kestal_open_ctx_stream(location, mode, 0)
        assert ulx.kestal_get_ctx_plugin_name(stream) == os.path.basename(library).encode()
        assert ulx.kestal_ctx_write(stream, text, ctypes.c_uint64(len(text))) == len(text)
        ulx.kestal_destroy_ctx(stream)
    stream = ulx.kestal_open_ctx_stream(location, b"rb", 0)
    block = ctypes.create_string_buffer(100)
    assert ulx.kestal_ctx_read(stream, block, ctypes.c_uint64(100)) == 12 and block.value == b"first second"
    assert ulx.kestal_ctx_read(stream, block, ctypes.c_uint64(100)) == 0
    ulx.kestal_destroy_ctx(stream)
    ulx.kestal_unload_all_plugin()


peer.write("root/dir/file", content)
_, port = ftp_peers.start(ftp_peers.pure_ftpd)
_, vsftpd_port = ftp_peers.start(ftp_peers.vsftpd)
for place in (f"127.0.0.1:{vsftpd_port}/dir", f"joe:s%65cret@127.0.0.1:{port}"):
    fetch(f"ftp://{place}/file")
    fetch(f"ftp@active://{place}/file")
    fetch(f"ftp://{place}/file", "--offset", 1000001, start=1000001)
    refuse(f"ftp://{place}/missing", "No such file")
refuse(f"ftp://joe:wrong@127.0.0.1:{port}/file", "Permission denied")
refuse(f"ftp://127.0.0.1:{peer.free_port()}/file", "Connection refused")
if not os.environ.get("SANITIZED"):
    through_the_plugin(f"ftp://joe:secret@127.0.0.1:{port}/new".encode())
