/*
 * Wraps another ISerialPlatform and hands each call shown here on to it, with the same arguments
 * and result. A test platform derives from it and overrides only the calls it needs to change or
 * observe. The wrapped platform is either borrowed by reference or owned through a unique_ptr.
 * Either way, every forwarding method goes through m_inner, so overrides and pass-throughs reach
 * the same inner object.
 */
#pragma once

#include "serial/serial_platform.h"

#include <memory>

// Passes every call on to another platform. Test platforms derive from it and
// override only the calls they change or watch.
class TForwardingPlatform : public ISerialPlatform {
public:
    // Borrowing form: the caller keeps ownership and must keep the inner platform alive for the
    // whole life of this object. m_owned stays empty.
    explicit TForwardingPlatform(ISerialPlatform& inner) : m_inner(inner) {}
    // Owning form: m_inner is bound to *m_owned, which works only because m_owned is declared
    // before m_inner and so is initialised first. owned must not be null.
    explicit TForwardingPlatform(std::unique_ptr<ISerialPlatform> owned)
        : m_owned(std::move(owned)), m_inner(*m_owned) {}

    TOpenResult OpenPort(const std::string& path) override { return m_inner.OpenPort(path); }
    void ClosePort(TPortHandle port) override { m_inner.ClosePort(port); }
    void KeepPortsHeld(bool keep) override { m_inner.KeepPortsHeld(keep); }
    bool SetupComm(TPortHandle port, std::uint32_t in, std::uint32_t out) override {
        return m_inner.SetupComm(port, in, out);
    }
    bool GetCommTimeouts(TPortHandle port, TCommTimeouts& t) override {
        return m_inner.GetCommTimeouts(port, t);
    }
    bool SetCommTimeouts(TPortHandle port, const TCommTimeouts& t) override {
        return m_inner.SetCommTimeouts(port, t);
    }
    bool GetCommState(TPortHandle port, TDcb& dcb) override { return m_inner.GetCommState(port, dcb); }
    bool SetCommState(TPortHandle port, const TDcb& dcb) override { return m_inner.SetCommState(port, dcb); }
    bool SetCommMask(TPortHandle port, std::uint32_t mask) override { return m_inner.SetCommMask(port, mask); }
    TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) override {
        return m_inner.WaitCommEvent(port, stop, events);
    }
    bool ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) override {
        return m_inner.ClearCommError(port, errors, stat);
    }
    bool GetCommModemStatus(TPortHandle port, std::uint32_t& status) override {
        return m_inner.GetCommModemStatus(port, status);
    }
    std::ptrdiff_t Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) override {
        return m_inner.Read(port, buffer, count);
    }
    std::ptrdiff_t Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) override {
        return m_inner.Write(port, buffer, count);
    }
    bool PurgeComm(TPortHandle port, std::uint32_t flags) override { return m_inner.PurgeComm(port, flags); }
    TStopHandle CreateStopHandle() override { return m_inner.CreateStopHandle(); }
    void SignalStop(TStopHandle stop) override { m_inner.SignalStop(stop); }
    void WaitStop(TStopHandle stop) override { m_inner.WaitStop(stop); }
    void CloseStopHandle(TStopHandle stop) override { m_inner.CloseStopHandle(stop); }

private:
    // Empty in the borrowing form. Its place above m_inner is what lets the owning constructor
    // bind the reference to an already-filled pointer.
    std::unique_ptr<ISerialPlatform> m_owned;
    ISerialPlatform& m_inner;
};
