#!/usr/bin/env python3
"""ftp_stream KESTAL_GET: ftp:// locations from vsftpd and pure-ftpd, passive and active, from an offset; refusals that are
told."""
import sys

import ftp_peers
import peer

get = sys.argv[1]
content = peer.noise(5 << 20)


def fetch(location, *options, start=0):
    output = peer.run([get, "--output", f"{peer.folder}/copy", *options, location]).decode()
    assert peer.read("copy") == content[start:], f"{location} arrived changed"
    assert f" {len(content) - start} bytes" in output, output


def refuse(location, cause):
    output = peer.run([get, location], status=1).decode()
    assert location.rpartition("@")[2] in output and cause in output, output
    assert "cret@" not in output and "wrong" not in output, output


peer.write("root/dir/file", content)
_, port = ftp_peers.start(ftp_peers.pure_ftpd)
_, vsftpd_port = ftp_peers.start(ftp_peers.vsftpd)
for place in (f"127.0.0.1:{vsftpd_port}/dir", f"joe:s%65cret@127.0.0.1:{port}"):
    fetch(f"ftp://{place}/file")
    fetch(f"ftp@active://{place}/file")
    fetch(f"ftp://{place}/file", "--offset", 1000001, start=1000001)
    refuse(f"ftp://{place}/missing", "No such file")
refuse(f"ftp://joe:wrong@127.0.0.1:{port}/file", "Permission denied")
refuse(f"ftp://127.0.0.1:1/file", "Connection refused")
