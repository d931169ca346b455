#!/usr/bin/python3
# Lists a zip's members in order as "name size" lines after testzip(); with a member name, prints
# that member's bytes instead.
import sys
import zipfile

z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    print('bad member', bad)
    sys.exit(1)
if len(sys.argv) > 2:
    sys.stdout.buffer.write(z.read(sys.argv[2]))
else:
    for i in z.infolist():
        print(i.filename, i.file_size)
