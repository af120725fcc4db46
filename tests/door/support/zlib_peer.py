"""Independent zlib peer for the Door tests: Python's own zlib module.

Chunks travel as two files: the bytes of all chunks back to back, and their
lengths, one decimal per line.

  inflate  DATA LENS OUT OUTLENS   one decompressobj() fed chunk by chunk
  deflate  DATA LENS OUT OUTLENS   compressobj(-1, DEFLATED, 15, 8), each chunk
                                   compressed and ended with Z_SYNC_FLUSH
"""
import sys
import zlib


def read_chunks(data_path, lens_path):
    data = open(data_path, 'rb').read()
    lens = [int(x) for x in open(lens_path).read().split()]
    chunks, at = [], 0
    for n in lens:
        chunks.append(data[at:at + n])
        at += n
    if at != len(data):
        raise SystemExit('lengths do not cover the data')
    return chunks


def write_chunks(chunks, out_path, lens_path):
    with open(out_path, 'wb') as f:
        for c in chunks:
            f.write(c)
    with open(lens_path, 'w') as f:
        f.write('\n'.join(str(len(c)) for c in chunks) + '\n')


def main():
    mode, data_path, lens_path, out_path, out_lens_path = sys.argv[1:6]
    chunks = read_chunks(data_path, lens_path)
    if mode == 'inflate':
        d = zlib.decompressobj()
        out = [d.decompress(c) for c in chunks]
    elif mode == 'deflate':
        c = zlib.compressobj(-1, zlib.DEFLATED, 15, 8)
        out = [c.compress(x) + c.flush(zlib.Z_SYNC_FLUSH) for x in chunks]
    else:
        raise SystemExit('unknown mode ' + mode)
    write_chunks(out, out_path, out_lens_path)


if __name__ == '__main__':
    main()
