// placeholder, replaced by its own work
