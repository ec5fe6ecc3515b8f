// Gives tezu_core a source of its own even before every folder has one.
