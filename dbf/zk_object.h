// Public. ZkObject: static utilities of the qjDBF library: fields of separated
// lines, market codes, machine identifiers and three keyless text codings.
// The codings only disguise text; they protect nothing.
//
// Thread contract: the utilities keep no state and may be called from any
// thread at once. They show nothing and answer failures with the empty text,
// except Encryption and Dencryption, whose file-open failure throws
// CFileException.
#pragma once

#include "cstring.h"
#include "qjdbf_export.h"

class QJDBF_API ZkObject {
 public:
  ZkObject() = default;
  explicit ZkObject(int value) : m_nValue(value) {}
  ZkObject(const ZkObject&) = default;
  ZkObject& operator=(const ZkObject&) = default;
  virtual ~ZkObject() = default;

  // Field n (from 1) between the n-th separator and the next, trimmed; a text
  // without any separator comes back whole and untrimmed.
  static CString GetStrFrom(CString text, int n, char separator);
  static int GetCCount(const char* text, char ch);
  // The value after the first occurrence of "<n>=" up to the next separator.
  static CString GetDefFromStr(CString text, int n, char separator);

  static CString GetAJysFrmScdm(unsigned char market);
  static CString GetSJysFrmScdm(unsigned char market);
  static unsigned char GetScdmFrmJys(const char* exchange);

  static CString GetHostIp(char* hostName, int size);
  static CString GetMacAddress();
  static CString GetDiskSerial();
  static CString GetDiskInfo(int drive);

  static double Code(const char* text);
  static CString Decode(const double* block);
  static int Encryption(const char* text, const char* path);
  static CString Dencryption(const char* path);
  static CString simpleEncryt(const char* text);
  static CString simpleDencryt(const char* text);

 private:
  int m_nValue = 0;  // kept for layout; no utility reads it
};
