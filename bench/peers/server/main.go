// A stand-in inner API for bench/e2e.sh (SERVER=go): answers the provisioning
// endpoint the way the dev server does for an app that already has its
// project, after checking "x-api-key" and the HS256 token. It keeps no store
// and logs nothing, so it adds as little as possible to what is measured.
//
// Build: GO111MODULE=off go build -o innerapi-bench-server main.go
// Usage: innerapi-bench-server ACCESS_KEY SECRET [CERT KEY]
package main

import (
	"crypto/hmac"
	"crypto/sha256"
	"encoding/base64"
	"fmt"
	"net"
	"net/http"
	"os"
	"strings"
)

func validToken(auth, secret string) bool {
	token := strings.TrimPrefix(auth, "Bearer ")
	dot := strings.LastIndexByte(token, '.')
	if token == auth || dot < 0 || strings.Count(token, ".") != 2 {
		return false
	}
	sig, err := base64.RawURLEncoding.DecodeString(token[dot+1:])
	if err != nil {
		return false
	}
	mac := hmac.New(sha256.New, []byte(secret))
	mac.Write([]byte(token[:dot]))
	return hmac.Equal(sig, mac.Sum(nil))
}

func main() {
	if len(os.Args) != 3 && len(os.Args) != 5 {
		fmt.Fprintln(os.Stderr, "usage: innerapi-bench-server ACCESS_KEY SECRET [CERT KEY]")
		os.Exit(2)
	}
	accessKey, secret := os.Args[1], os.Args[2]
	http.HandleFunc("/zanth_innerapi/v1/app/", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		if r.Method != http.MethodPost || !strings.HasSuffix(r.URL.Path, "/vantrell/memory/provision") ||
			r.URL.Query().Get("dbBranch") != "main" {
			w.WriteHeader(http.StatusNotFound)
			w.Write([]byte(`{"status_code":"k_not_found","error_msg":"no such endpoint"}`))
			return
		}
		if r.Header.Get("x-api-key") != accessKey || !validToken(r.Header.Get("Authorization"), secret) {
			w.WriteHeader(http.StatusUnauthorized)
			w.Write([]byte(`{"status_code":"k_unauthorized","error_msg":"authentication failed"}`))
			return
		}
		w.Write([]byte(`{"status_code":"0","data":{"projectID":"p-bench","apiKey":"m0-bench-key",` +
			`"host":"https://mem0.bench.invalid"}}`))
	})
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	scheme := "http"
	if len(os.Args) == 5 {
		scheme = "https"
	}
	fmt.Printf("listening on %s://%s\n", scheme, ln.Addr())
	if scheme == "https" {
		err = http.ServeTLS(ln, nil, os.Args[3], os.Args[4])
	} else {
		err = http.Serve(ln, nil)
	}
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}
