// Placeholder until the card commands land.
#include "reader/CardReader.h"

namespace krdx {

uint8_t CCardReader::Request(uint8_t, CardParamBlock*) { lastCardType = 0; return 0; }
uint8_t CCardReader::Anticoll(CardParamBlock*) { return 0; }
uint8_t CCardReader::Select(CardParamBlock*) { return 0; }
uint8_t CCardReader::GetCardNo(uint8_t, CardParamBlock*) { return 0; }
uint8_t CCardReader::Beep(int32_t) { return 0; }
uint8_t CCardReader::SendCpuCommand(uint8_t, CardParamBlock*) { return 0; }
uint8_t CCardReader::SetCardType(uint8_t) { return 0; }
uint8_t CCardReader::RequestB(uint8_t, CardParamBlock*) { return 0; }
uint8_t CCardReader::SelectB(CardParamBlock*) { return 0; }
uint8_t CCardReader::GetDeviceNo(char*, uint32_t) { return 0; }
uint8_t CCardReader::GetMcuSerialNo(char*, uint32_t) { return 0; }
uint8_t CCardReader::ReadIdCardNumber(uint8_t*, int32_t*) { return 0; }
uint8_t CCardReader::AccessReaderRegister(uint8_t, uint8_t, uint8_t) { return 0; }

}  // namespace krdx
