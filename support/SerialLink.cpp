#include "support/SerialLink.h"

#include <cerrno>

#include "support/FileLog.h"
#include "support/SerialDevice.h"

ResultCode SerialLink::OpenSerialPort(const char* portName, std::int32_t speed) {
    const char* cls = m_deliverable.className;
    // A port still held from an earlier open is closed rather than leaked.
    if (m_device.IsOpen()) {
        m_device.Close();
    }
    m_lost = false;
    m_portName = portName != nullptr ? portName : "";
    const long openError = m_device.Open(portName != nullptr ? portName : "");
    m_lastOpenError = openError;
    if (openError != 0) {
        m_log.Log(kLogError, "%s::OpenSerialPort - Can't open COM-Port %s ! - Error: %ld", cls,
                  portName != nullptr ? portName : "", openError);
        return m_deliverable.Code(Result::OpenPortFailed);
    }
    m_log.Log(kLogProgress, "%s::OpenSerialPort - COM-Port %s opened...\n", cls, portName);
    const long configureError = m_device.Configure(speed);
    m_lastOpenError = configureError;
    if (configureError != 0) {
        m_log.Log(kLogError, "%s::OpenSerialPort - Can't set baudrate %u ! - Error: %ld", cls,
                  static_cast<unsigned>(speed), configureError);
        return m_deliverable.Code(Result::OpenPortFailed);
    }
    return kSuccess;
}

void SerialLink::ClosePort() {
    if (m_device.IsOpen()) {
        m_device.Close();
    }
    m_lost = false;
}

bool SerialLink::CheckLost(const char* operation) {
    if (m_lost) {
        return true;
    }
    if (!m_device.IsOpen() || !m_device.Lost()) {
        return false;
    }
    m_lost = true;
    m_log.Log(kLogError, "%s::%s - COM-Port %s lost ! - Error: %ld", m_deliverable.className,
              operation, m_portName.c_str(), m_device.LostError());
    return true;
}

bool SerialLink::IsOpen() const {
    return m_device.IsOpen();
}

void SerialLink::SendString(const char* text) {
    if (text == nullptr || !m_device.IsOpen() || CheckLost("SendString")) {
        return;
    }
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    if (length != 0) {
        m_device.Write(text, length);
        CheckLost("SendString");
    }
}

void SerialLink::ReadAnswer(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                            std::uint32_t lineLimit, std::uint32_t timeout) {
    Collect(buffer, capacity, received, lineLimit, nullptr, timeout);
}

void SerialLink::ReadAnswer(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                            std::uint32_t lineLimit, std::uint32_t byteLimit,
                            std::uint32_t timeout) {
    Collect(buffer, capacity, received, lineLimit, &byteLimit, timeout);
}

void SerialLink::Collect(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                         std::uint32_t lineLimit, const std::uint32_t* byteLimit,
                         std::uint32_t timeout) {
    m_remainingEmptyReads = timeout;
    received = 0;
    if (buffer == nullptr || capacity == 0) {
        return;  // no room even for the terminator
    }
    if (CheckLost("ReadAnswer")) {
        buffer[0] = '\0';
        return;
    }
    std::uint32_t lineCount = 0;
    bool highByte = false;
    for (;;) {
        // One byte always stays free for the terminator.
        const std::uint32_t room = capacity - received - 1;
        const std::size_t count = m_device.Read(buffer + received, room);
        if (count == 0 && m_remainingEmptyReads > 0) {
            --m_remainingEmptyReads;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[received + i]);
            if (byte == 0x0A) {
                ++lineCount;
            }
            if (byte >= 0x80) {
                highByte = true;
            }
        }
        received += static_cast<std::uint32_t>(count);

        // What came before the loss stays in the reply; no one is left to
        // send the rest.
        if (CheckLost("ReadAnswer")) {
            break;
        }
        if (byteLimit != nullptr && received >= *byteLimit) {
            break;
        }
        if (received >= capacity - 1) {
            break;
        }
        if (m_remainingEmptyReads == 0) {
            break;
        }
        if (lineCount >= lineLimit) {
            break;
        }
        if (highByte) {
            break;
        }
    }
    buffer[received] = '\0';
}

void SerialLink::Purge() {
    if (m_device.IsOpen() && !CheckLost("Purge")) {
        m_device.Purge();
        CheckLost("Purge");
    }
}

long SerialLink::SetControlLine(ControlLine line, bool on) {
    const long error = m_device.SetControlLine(line, on);
    if (error != 0) {
        CheckLost("SetControlLine");
    }
    return error;
}

ControlSequenceResult SerialLink::RunControlSequence(const ControlSequence& sequence,
                                                     Clock& clock) {
    return ::RunControlSequence(
        sequence, [this](ControlLine line, bool on) { return SetControlLine(line, on); }, clock);
}

ResultCode SerialLink::PlayControlSequence(const char* operation, const ControlSequence& sequence,
                                           Clock& clock) {
    const char* cls = m_deliverable.className;
    m_controlLineError = 0;
    if (!m_device.IsOpen()) {
        m_controlLineError = EBADF;
        m_log.Log(kLogError, "%s::%s - No COM-Port open; control lines not switched", cls,
                  operation);
        return m_deliverable.Code(Result::OpenPortFailed);
    }
    if (CheckLost(operation)) {
        m_controlLineError = m_device.LostError();
        return m_deliverable.Code(Result::OpenPortFailed);
    }
    const std::string steps = ControlSequenceText(sequence);
    m_log.Log(kLogProgress, "%s::%s - Control lines of COM-Port %s: %s", cls, operation,
              m_portName.c_str(), steps.c_str());
    const ControlSequenceResult result = RunControlSequence(sequence, clock);
    if (result.Succeeded()) {
        return kSuccess;
    }
    m_controlLineError = result.error;
    const ControlStep& step = sequence[result.failedStep];
    const std::string stepText = ControlStepText(step);
    if (NoControlLinesError(result.error)) {
        m_log.Log(kLogError, "%s::%s - Can't switch %s on COM-Port %s: %s - Error: %ld", cls,
                  operation, stepText.c_str(), m_portName.c_str(), kNoControlLinesText,
                  result.error);
    } else {
        m_log.Log(kLogError, "%s::%s - Can't switch %s on COM-Port %s ! - Error: %ld", cls,
                  operation, stepText.c_str(), m_portName.c_str(), result.error);
    }
    return m_deliverable.Code(Result::OpenPortFailed);
}
