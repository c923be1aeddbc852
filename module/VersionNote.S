/* The page's version block as an ELF note ("readelf -n Pinvale.so" shows it).
   Owner "Lintaro", type 1, the descriptor is key=value lines. */
    .section .note.lintaro.version, "a", @note
    .balign 4
    .long 2f - 1f           /* name size */
    .long 4f - 3f           /* descriptor size */
    .long 1                 /* type */
1:  .asciz "Lintaro"
2:  .balign 4
3:  .ascii "FileDescription=IP-Ping\n"
    .ascii "FileVersion=1.0.0.0\n"
    .ascii "ProductVersion=1.0.0.0\n"
    .ascii "InternalName=Lintaro\n"
    .ascii "ProductName=Lintaro\n"
    .ascii "OriginalFilename=Pinvale\n"
    .ascii "Comments=Bestandteil der Lintaro\n"
    .ascii "CompanyName=Morvane\n"
    .ascii "LegalCopyright=Copyright (C) Morvane\n"
    .asciz "Translation=0407 04E4\n"
4:  .balign 4
    .section .note.GNU-stack, "", @progbits
