SECTIONS { .sorted : { sorted_start = .; *(SORT_BY_NAME(.s.*)) sorted_end = .; } } INSERT BEFORE .rodata;
