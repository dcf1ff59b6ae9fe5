#include "client/ui/money_windows.h"

void open_purchase_dialog(const purchase_record&) {}
void wake_purchase_windows(int32_t) {}
void show_purchase_vendor(uint32_t, bool) {}
void wake_my_money_window_for_names() {}
