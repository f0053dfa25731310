// The receipt font (Noto Sans Mono Regular) compiled into the program, so that
// every receipt is drawn with the same glyphs whatever the system has
// installed. The build names the file in VZ_RECEIPT_FONT_PATH.

__asm__(".section .rodata\n"
        ".global vz_receipt_font_start\n"
        ".type vz_receipt_font_start, @object\n"
        ".balign 16\n"
        "vz_receipt_font_start:\n"
        ".incbin \"" VZ_RECEIPT_FONT_PATH "\"\n"
        ".global vz_receipt_font_end\n"
        ".type vz_receipt_font_end, @object\n"
        "vz_receipt_font_end:\n"
        ".byte 0\n"
        ".previous\n");
