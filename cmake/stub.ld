/* The stub's sections: code and its constants in one; imports, writable data, base
   relocations and resources in theirs. Fewer sections mean less padding to the 512-byte file alignment. The
   constructor lists and exception tables that the default script keeps are not used:
   the stub has no global constructors and no exceptions. */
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
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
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
