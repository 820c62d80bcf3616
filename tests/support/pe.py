"""The one reader of PE files for the tests, on Debian's python3-pefile.

What the tests ask of a PE file: machine, header fields, sections,
imports (ordinary and delay-load), resources, and the symbols that the
debug file beside a stripped exe keeps (through the toolchain's nm, as
pefile does not read COFF symbol tables).
"""

import re
import subprocess

import pefile

MACHINES = {
    pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_I386']: 'i386',
    pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64']: 'x86_64',
}
# The binutils prefix of the toolchain that reads a file of each machine.
TOOLS = {'i386': 'i686-w64-mingw32-', 'x86_64': 'x86_64-w64-mingw32-'}

DIRECTORIES = ['IMAGE_DIRECTORY_ENTRY_IMPORT', 'IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT',
               'IMAGE_DIRECTORY_ENTRY_RESOURCE', 'IMAGE_DIRECTORY_ENTRY_BASERELOC']


def load(path=None, headers_only=False, data=None):
    """A pefile.PE of the file at path, or of data (bytes), with the
    directories the tests read parsed."""
    pe = pefile.PE(path, data=data, fast_load=True)
    if not headers_only:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[d] for d in DIRECTORIES])
    return pe


def machine(path):
    """'i386' or 'x86_64' from a PE file's header, or None if it is not
    a PE file of either."""
    try:
        return MACHINES.get(load(path, headers_only=True).FILE_HEADER.Machine)
    except (OSError, pefile.PEFormatError):
        return None


def section_names(pe):
    """Section names. pefile leaves a long one as "/N": N is its offset in
    the COFF string table, after the symbols, which a stripped exe keeps."""
    data = pe.__data__
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b'\0').decode('ascii')
        if name.startswith('/') and name[1:].isdigit():
            at = strings + int(name[1:])
            name = data[at:data.find(b'\0', at)].decode('ascii')
        names.append(name)
    return names


def section_data(pe, name):
    for section, section_name in zip(pe.sections, section_names(pe)):
        if section_name == name:
            return section.get_data()[:section.Misc_VirtualSize]
    return None


def imports(pe):
    """{dll name as written: [function names]} of the ordinary import table."""
    return {entry.dll.decode('ascii'): [i.name.decode('ascii') if i.name else '#%d' % i.ordinal
                                        for i in entry.imports]
            for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])}


def delay_imports(pe, descriptors=()):
    """{dll name: [function names]} of the delay-load imports: those in the
    header's delay-import directory, and those whose descriptors lie at the
    RVAs given (GNU ld leaves that directory empty; the descriptors' symbols
    in the debug file say where they are)."""
    entries = list(getattr(pe, 'DIRECTORY_ENTRY_DELAY_IMPORT', []))
    for rva in descriptors:
        # One descriptor and the null one that ends the list.
        entries += pe.parse_delay_import_directory(rva, 2 * 32) or []
    return {entry.dll.decode('ascii'): [i.name.decode('ascii') if i.name else '#%d' % i.ordinal
                                        for i in entry.imports]
            for entry in entries}


def delay_descriptors(pe, debug_symbols):
    """RVAs of the delay-load descriptors that dlltool's import libraries
    put in, found by their symbols (from symbols() of the debug file)."""
    return sorted(address - pe.OPTIONAL_HEADER.ImageBase for name, address in debug_symbols.items()
                  if name.startswith('__DELAY_IMPORT_DESCRIPTOR_'))


def resources(pe):
    """{(type, name, language): bytes} for every resource. A type or name
    given by number is an int, one given by a string a str."""
    out = {}

    def key(entry):
        return str(entry.name) if entry.name is not None else entry.id

    directory = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    for rtype in directory.entries if directory else []:
        for rname in rtype.directory.entries:
            for lang in rname.directory.entries:
                found = (key(rtype), key(rname), lang.id)
                if found in out:
                    raise ValueError('resource %r appears twice' % (found,))
                data = lang.data.struct
                out[found] = pe.get_data(data.OffsetToData, data.Size)
    return out


def symbols(path, tools, demangle=False):
    """{name: address} of a file's COFF symbols, read with the toolchain's
    nm (tools is its prefix, "i686-w64-mingw32-"); {} when it has none.
    demangle: C++ names as "RenderFrame()", and no i686 underscore."""
    listing = subprocess.run([tools + 'nm'] + (['-C'] if demangle else []) + [path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False).stdout
    return {name: int(address, 16)
            for address, name in re.findall(r'^([0-9a-f]+) \S (.+)$', listing, re.MULTILINE)}
