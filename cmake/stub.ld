/* The stub's sections: code, its constants and the imports in one; writable data, base
   relocations and resources in theirs. Fewer sections mean less padding to the 512-byte
   file alignment. The constructor lists and exception tables that the default script
   keeps are not used: the stub has no global constructors and no exceptions. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata .rodata.*)
    /* The imports. The loader makes the address table (the IAT directory) writable while
       it fills it, so it may sit in this read-only section. ld takes the import and IAT
       directories from symbols of these names; with no .idata output section it would
       find no import directory. They hold RVAs, as ld writes them unchanged. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$5))
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* Writable data: the install state, zero at start, so no file bytes. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  /* The base relocations, for ASLR: in front of the resources, so that the resources stay
     last and the builder can rewrite them (icon, version) without moving anything else. */
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc)
    *(.rsrc$*)
  }
  /DISCARD/ :
  {
    *(.eh_frame*) *(.pdata*) *(.xdata*) *(.ctors*) *(.dtors*) *(.CRT$*) *(.tls*)
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.comment) *(.gcc_except_table)
  }
}
