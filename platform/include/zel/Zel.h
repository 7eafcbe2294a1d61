// SPDX-License-Identifier: MIT
// The whole platform layer.
#ifndef ZEL_H
#define ZEL_H
#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelBase.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelCharacterSet.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelLog.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelNumber.h>
#include <zel/ZelSet.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>
#include <zel/ZelUUID.h>
#endif
