// Resource ids of the program, shared by the C++ tables (qsf_resources.h)
// and a native resource script made from them.
#ifndef QSF_RES_RESOURCE_H_
#define QSF_RES_RESOURCE_H_

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QSF_DIALOG 102
#define IDR_MAINFRAME 128

// The system-menu command that opens the About box.
#define IDM_ABOUTBOX 0x0010

// Controls of the main dialog (template 102).
#define IDC_BROWSE_INPUT 1001
#define IDC_INPUT_PATH 1002
#define IDC_BROWSE_PARAMETERS 1003
#define IDC_PARAMETER_PATH 1004
#define IDC_BROWSE_OUTPUT_DIR 1005
#define IDC_OUTPUT_DIR 1006
#define IDC_VEG_FRACTION 1007
#define IDC_DETAILED_VEGETATION 1008
#define IDC_TREE_FRACTION 1009
#define IDC_GRASS_FRACTION 1010
#define IDC_CROP_FRACTION 1011
#define IDC_PAVE_FRACTION 1012
#define IDC_BLD_FRACTION 1013
#define IDC_LOAD_SETTING 1014
#define IDC_SOIL_FRACTION 1015
#define IDC_WATER_FRACTION 1016
#define IDC_RUN_PER_DAY_24 1017
#define IDC_SAVE_SETTING 1019
#define IDC_RUN 1020
#define IDC_RUN_PER_DAY_48 1021
#define IDC_BOOTSTRAP_NUM 1022

#endif  // QSF_RES_RESOURCE_H_
