// Boards known only by their UNIF board names: "BMC-NovelDiamond9999999" (UNIF board index 1),
// "BTL-MARIO1-MALEE" (2) and "BMC-Supervision16in1" (3).
#pragma once

void nesmap_install_unif_novel_diamond();
void nesmap_install_unif_mario1_malee();
void nesmap_install_unif_supervision16();
