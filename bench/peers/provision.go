// The Go peer of bench/e2e.sh: the same job as `zorvanta-cli mem0-setup
// get-credentials`, written the plain way with Go's standard library only.
// It reads the access key and secret, signs the same HS256 token, sends one
// POST with net/http and prints the same document. It skips the tool's error
// classification: the benchmark only times the successful path.
//
// Build: GO111MODULE=off go build -o provision-go provision.go
package main

import (
	"crypto/hmac"
	"crypto/rand"
	"crypto/sha256"
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"os"
	"strconv"
	"strings"
	"time"
)

// claims keeps the member order of the tool's token payload.
type claims struct {
	AccessKey string `json:"access_key"`
	TenantID  int64  `json:"tenant_id"`
	AppID     string `json:"app_id,omitempty"`
	Iss       string `json:"iss"`
	Iat       int64  `json:"iat"`
	Nbf       int64  `json:"nbf"`
	Exp       int64  `json:"exp"`
	Jti       string `json:"jti"`
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, format+"\n", args...)
	os.Exit(4)
}

func uuid4() string {
	var b [16]byte
	if _, err := rand.Read(b[:]); err != nil {
		fail("random: %v", err)
	}
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	return fmt.Sprintf("%x-%x-%x-%x-%x", b[0:4], b[4:6], b[6:8], b[8:10], b[10:16])
}

func sign(key, secret, app string, tenant int64) string {
	enc := base64.RawURLEncoding
	now := time.Now().Unix()
	payload, err := json.Marshal(claims{key, tenant, app, key, now, now, now + 1800, uuid4()})
	if err != nil {
		fail("marshal payload: %v", err)
	}
	unsigned := enc.EncodeToString([]byte(`{"alg":"HS256","typ":"JWT"}`)) + "." + enc.EncodeToString(payload)
	mac := hmac.New(sha256.New, []byte(secret))
	mac.Write([]byte(unsigned))
	return unsigned + "." + enc.EncodeToString(mac.Sum(nil))
}

func main() {
	key := os.Getenv("ZANTH_AUTHN_ACCESS_KEY")
	secret := os.Getenv("ZANTH_AUTHN_ACCESS_SECRET")
	base := os.Getenv("ZANTH_AUTHN_INNERAPI_DOMAIN")
	if key == "" || secret == "" || base == "" {
		fail("set ZANTH_AUTHN_ACCESS_KEY, ZANTH_AUTHN_ACCESS_SECRET and ZANTH_AUTHN_INNERAPI_DOMAIN")
	}
	// <tenant>_<app>_<env>: the app id may hold underscores itself.
	var app string
	var tenant int64
	if parts := strings.Split(key, "_"); len(parts) >= 3 {
		tenant, _ = strconv.ParseInt(parts[0], 10, 64)
		app = strings.Join(parts[1:len(parts)-1], "_")
	} else {
		app = key
	}

	url := base + "/v1/app/" + app + "/vantrell/memory/provision?dbBranch=main"
	req, err := http.NewRequest(http.MethodPost, url, nil)
	if err != nil {
		fail("create request: %v", err)
	}
	req.Header.Set("X-Trevix-BizSource", "quilox")
	req.Header.Set("Authorization", "Bearer "+sign(key, secret, app, tenant))
	req.Header.Set("x-api-key", key)
	client := &http.Client{Timeout: 30 * time.Second}
	resp, err := client.Do(req)
	if err != nil {
		fail("request: %v", err)
	}
	body, err := io.ReadAll(resp.Body)
	resp.Body.Close()
	if err != nil || resp.StatusCode != http.StatusOK {
		fail("status %d: %s", resp.StatusCode, body)
	}
	var envelope struct {
		Data struct {
			APIKey string `json:"apiKey"`
			Host   string `json:"host"`
		} `json:"data"`
	}
	if err := json.Unmarshal(body, &envelope); err != nil || envelope.Data.APIKey == "" {
		fail("no api key in %s", body)
	}
	out, _ := json.MarshalIndent(struct {
		Host   string `json:"host"`
		APIKey string `json:"api_key"`
	}{envelope.Data.Host, envelope.Data.APIKey}, "", "  ")
	os.Stdout.Write(append(out, '\n'))
}
