// A full check of INVENTORY.DB: every table read through each of its
// indexes, and the inventory's own rules: the item tree whole (every item
// reached once from the root, its parent the folder holding it, no loop),
// every item's content stored, every container complete, referenced and
// stored under the signature of its content.
#pragma once

#include <string>

// The empty string, or the first problems found (one a line). Runs in its
// own INVENTORY.DB transaction.
std::string check_inventory_database();
