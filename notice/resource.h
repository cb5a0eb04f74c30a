// Resource and control ids shared by the resource script and the dialog procedure.
#pragma once

#define IDD_NOTICE 101
#define IDC_STORE_LINK 1002
