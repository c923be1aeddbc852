/* The page's version block as an ELF package-metadata note, which "readelf -n"
   prints as text: owner "FDO", type NT_FDO_PACKAGING_METADATA, a JSON object. */
    .section .note.package, "a", @note
    .balign 4
    .long 2f - 1f           /* name size */
    .long 4f - 3f           /* descriptor size */
    .long 0xcafe1a7e        /* NT_FDO_PACKAGING_METADATA */
1:  .asciz "FDO"
2:  .balign 4
3:  .ascii "{\"type\":\"lintaro-page\",\"FileDescription\":\"IP-Ping\","
    .ascii "\"FileVersion\":\"1.0.0.0\",\"ProductVersion\":\"1.0.0.0\","
    .ascii "\"InternalName\":\"Lintaro\",\"ProductName\":\"Lintaro\","
    .ascii "\"OriginalFilename\":\"Pinvale\",\"Comments\":\"Bestandteil der Lintaro\","
    .ascii "\"CompanyName\":\"Morvane\",\"LegalCopyright\":\"Copyright (C) Morvane\","
    .asciz "\"Language\":\"0407\",\"CodePage\":\"1252\"}"
4:  .balign 4
    .section .note.GNU-stack, "", @progbits
