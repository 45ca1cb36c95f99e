#!/usr/bin/python3
# A bus client for the tests that sends what a program on the bus could send, right or wrong:
# one method call per line of standard input, in busctl's words,
#   SERVICE PATH INTERFACE MEMBER [SIGNATURE [ARGUMENT...]]
# (INTERFACE "-" for none; "" an empty string; an array is its length and then its elements, a variant its
# signature and then its value, a structure its members), and one line on standard output for
# each: "reply SIGNATURE" or "error NAME". The bus's address is the first argument.
import sys

import dbus
import dbus.lowlevel

BASIC = {
    'y': (dbus.Byte, int), 'b': (dbus.Boolean, lambda word: word in ('true', '1', 'yes')),
    'n': (dbus.Int16, int), 'q': (dbus.UInt16, int), 'i': (dbus.Int32, int),
    'u': (dbus.UInt32, int), 'x': (dbus.Int64, int), 't': (dbus.UInt64, int),
    'd': (dbus.Double, float), 's': (dbus.String, str), 'o': (dbus.ObjectPath, str),
    'g': (dbus.Signature, str),
}


def complete_type(signature, start):
    """Where the single complete type that begins at start ends."""
    code = signature[start]
    if code == 'a':
        return complete_type(signature, start + 1)
    if code in '({':
        close = ')' if code == '(' else '}'
        end = start + 1
        while signature[end] != close:
            end = complete_type(signature, end)
        return end + 1
    return start + 1


def types(signature):
    start = 0
    while start < len(signature):
        end = complete_type(signature, start)
        yield signature[start:end]
        start = end


def value(signature, words, variant_level=0):
    code = signature[0]
    if code in BASIC:
        kind, read = BASIC[code]
        word = words.pop(0)
        return kind(read('' if word == '""' else word), variant_level=variant_level)
    if code == 'v':
        inner = words.pop(0)
        return value(inner, words, variant_level + 1)
    if code == '(':
        members = [value(member, words) for member in types(signature[1:-1])]
        return dbus.Struct(members, signature=signature[1:-1], variant_level=variant_level)
    # An array, of entries of a dictionary or of one type.
    count = int(words.pop(0))
    element = signature[1:]
    if element[0] == '{':
        key, item = list(types(element[1:-1]))
        entries = {}
        for _ in range(count):
            entry_key = value(key, words)
            entries[entry_key] = value(item, words)
        return dbus.Dictionary(entries, signature=key + item, variant_level=variant_level)
    items = [value(element, words) for _ in range(count)]
    return dbus.Array(items, signature=element, variant_level=variant_level)


def main():
    bus = dbus.bus.BusConnection(sys.argv[1])
    for line in sys.stdin:
        words = line.split()
        if len(words) < 4:
            continue
        service, path, interface, member = words[:4]
        call = dbus.lowlevel.MethodCallMessage(service, path,
                                               None if interface == '-' else interface, member)
        if len(words) > 4:
            signature, rest = words[4], words[5:]
            arguments = [value(part, rest) for part in types(signature)]
            call.append(*arguments, signature=signature)
        try:
            reply = bus.send_message_with_reply_and_block(call, 20)
            print('reply', reply.get_signature() or '-', flush=True)
        except dbus.exceptions.DBusException as error:
            print('error', error.get_dbus_name(), flush=True)


main()
