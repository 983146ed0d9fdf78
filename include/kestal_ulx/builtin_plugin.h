/**
 * @file
 * The plugin that is built into the library and that every context keeps loaded: it serves files, pipes, TCP
 * connections, UDP datagrams, TFTP and FTP transfers and open descriptors as streams, frame-buffer devices, and the plain types
 * "application/ulx_base" and "application/ulx_multicall".
 *
 * Applications reach it through stream contexts and need none of this; the two entry points are what the plugin loader
 * calls. What it understands:
 *
 *  - the types "application/ulx_base", "application/ulx_multicall", "application/ulx_multicall_builtin" (no state),
 *    "application/ulx_stream" (the source's scheme picks the kind), "application/ulx_stream_file",
 *    "application/ulx_stream_pipe", "application/ulx_stream_tcp", "application/ulx_stream_udp",
 *    "application/ulx_stream_tftp" and "application/ulx_stream_ftp", compared with case;
 *  - the options "src" or "source" (the location), "fd" (an open descriptor in decimal, used instead of a source and
 *    not closed), "mode" (as of fopen; "rb" when there is none), "debug" or "verbose" (a number; 1 without a value) and, for UDP, "missed_time" (below).
 *    Names compare without case, and of several options of one meaning the last counts;
 *  - the sources "NAME" (the whole text is the file's name, as it stands), "file://PATH" (percent-decoded), and "pipe://"
 *    (standard input for a mode that only reads, standard output for one that only writes, standard error for both);
 *  - the sources "tcp://HOST:PORT/" (connected within 16 seconds, read to the peer's end, and written), and
 *    "udp://HOST:PORT" (only read, one datagram at a time, the rest of a longer one is lost): HOST is a multicast group to
 *    join on all interfaces, a local address to be bound to, or empty for any. A group that has been silent for
 *    "missed_time" milliseconds (none: for ever) is joined again by the wait for data, since a membership is lost with
 *    its interface; with debug on, such waits tell of the silence on the error sink;
 *  - the source "tftp://HOST:PORT/PATH" (port 69 unless the system knows another; see tftp.h): a mode that writes sends a
 *    write request, any other a read request, refused with last error 10 when that cannot be done. Whether there is such a
 *    file shows with the first read. A read gives one block of up to 512 bytes, waiting 16 seconds for it, and fails with
 *    last error 5 when the buffer is smaller; the block stays for the next read. Nothing can be written;
 *  - the source "ftp://USER:PASSWORD@HOST:PORT/PATH" (port 21, anonymous without user and password; see ftp.h):
 *    "ftp@active://..." lets the server open the data connection, "ftp://HOST//PATH" begins at the server's root. The mode
 *    "a" goes on at the end of the remote file, any other that writes stores it anew, the rest read; with "b" an image is
 *    transferred, without it text. An "offset" begins so many bytes after the start. Both need a server that goes on where it
 *    is told to (REST, answered 350). The refusal is 10, with errno ENOENT, EACCES and the like after the server's reply. A
 *    read that gives 0 has the server's word that the file is whole; a context closed before that aborts the transfer.
 *
 * "application/ulx_fb" and "application/ulx_linuxfb" open a frame-buffer device: the first of the paths in "src", parted
 * by "|" (without it the usual names under /dev), that is a character device of major number 29, opens for reading and
 * writing, and has 8, 16, 24 or 32 bits per pixel. Its visible part lies under the map "_master", which
 * kestal_ctx_get_fbinfo tells of and which ends with the context; the path there is empty for a device given by "fd".
 * With "debug" what the device says of itself is printed on the output sink. At 8 bits pixels are palette indexes
 * (color.h): the device's colour map is saved, for the application to set its own, and put back when the context
 * closes. Without a device that can be used the refusal is 1.
 *
 * Any other type or scheme is refused with last error 3, so that another plugin may serve it; a file or socket that
 * cannot be opened is refused with 1 and leaves errno as the system set it, as every failing operation does. A hang-up
 * counts as readable. Only files can be sought; they and FTP transfers (0 when the server does not say) tell their size
 * (KESTAL_CTX_CONTROL_GET_SIZE). main returns 1.
 */
#ifndef KESTAL_ULX_BUILTIN_PLUGIN_H
#define KESTAL_ULX_BUILTIN_PLUGIN_H

#include <kestal_ulx/base.h>
#include <kestal_ulx/plugin.h>

KESTAL_BEGIN_DECLS

/**
 * The entry point that the loader calls for the built-in plugin. The first call also loads the plugin library
 * "kestal_plugin_curl.so" where there is one; its absence is no error and not reported. Calls are counted. Returns 0,
 * or -1 when `interface` or `interface_size` is null; `mime_type_hint` may be.
 */
KESTAL_API int32_t kestal_plugin_initialize_builtin_plugin(const char **mime_type_hint,
                                                           const kestal_ctx0_v0_interface_t **interface,
                                                           uint64_t *interface_size);

/** Undoes one initialisation; the last unloads what the first loaded. Returns 0. */
KESTAL_API int32_t kestal_plugin_uninitialize_builtin_plugin(void);

KESTAL_END_DECLS

#endif
